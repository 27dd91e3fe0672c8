// The open WebSocket connection over plain TCP, apart from the opening (websocket_plain.cpp) and
// the upgrade (websocket_plain_upgrade.cpp).
#include "support/websocket_connection.h"

namespace pellum::websocket::detail {

template std::unique_ptr<Connection::Impl> make_stream_connection<PlainStream>(
    std::shared_ptr<Transport<PlainStream>>, std::shared_ptr<const void>, Options, asio::any_io_executor);

}  // namespace pellum::websocket::detail
