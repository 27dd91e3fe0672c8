// The WebSocket upgrade over plain TCP, apart from the open connection (websocket_plain_connection.cpp).
#include "support/websocket_connection.h"

namespace pellum::websocket::detail {

template Task<std::expected<void, std::string>> upgrade<PlainStream>(PlainStream&, const HandshakeRequest&);

}  // namespace pellum::websocket::detail
