// The daemon's HTTP/1.1 listener: one coroutine accepts, one more serves each connection for as
// long as the client keeps it alive. Everything runs on the caller's single-threaded io_context.
#pragma once

#include "routes.h"

#include <boost/asio/ip/tcp.hpp>

namespace agentd {

asio::awaitable<void> accept_connections(asio::ip::tcp::acceptor acceptor, Routes& routes);

}  // namespace agentd
