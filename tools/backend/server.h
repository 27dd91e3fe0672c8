// The backend's HTTP/1.1 listener: one coroutine accepts, one serves each connection through the
// route table until the client leaves or a route takes the connection over.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "http_types.h"

namespace backend {

asio::awaitable<void> accept_connections(asio::ip::tcp::acceptor acceptor, const Router& router);

}  // namespace backend
