// The open WebSocket connection over TLS, apart from the opening (websocket_tls.cpp) and the
// upgrade (websocket_tls_upgrade.cpp).
#include <boost/beast/websocket/ssl.hpp>

#include "support/websocket_connection.h"

namespace pellum::websocket::detail {

template std::unique_ptr<Connection::Impl> make_stream_connection<TlsStream>(
    std::shared_ptr<Transport<TlsStream>>, std::shared_ptr<const void>, Options, asio::any_io_executor);

}  // namespace pellum::websocket::detail
