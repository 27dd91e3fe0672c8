// The WebSocket upgrade over TLS, apart from the open connection (websocket_tls_connection.cpp).
#include <boost/beast/websocket/ssl.hpp>

#include "support/websocket_connection.h"

namespace pellum::websocket::detail {

template Task<std::expected<void, std::string>> upgrade<TlsStream>(TlsStream&, const HandshakeRequest&);

}  // namespace pellum::websocket::detail
