// The WebSocket upgrade and the open connection over plain TCP, apart from the opening (websocket_plain.cpp).
#include "support/websocket_connection.h"

namespace pellum::websocket::detail {

template Task<std::expected<void, std::string>> upgrade<PlainStream>(PlainStream&, const HandshakeRequest&);
template std::unique_ptr<Connection::Impl> make_stream_connection<PlainStream>(
    std::shared_ptr<Transport<PlainStream>>, std::shared_ptr<const void>, Options, asio::any_io_executor);

}  // namespace pellum::websocket::detail
