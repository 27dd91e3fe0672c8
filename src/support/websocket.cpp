// The WebSocket client's public side: a connection forwards to its transport's implementation, and
// connecting picks the transport from the URL's scheme. Beast itself stays in the transports'
// files (websocket_plain.cpp, websocket_tls.cpp).
#include "support/websocket.h"

#include "support/websocket_impl.h"

namespace pellum::websocket {

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

Task<std::expected<void, std::string>> Connection::send_text(std::string text) {
  return impl_->send_text(std::move(text));
}
Task<Message> Connection::read() { return impl_->read(); }
void Connection::abort() { impl_->abort(); }

Task<std::expected<std::unique_ptr<Connection>, std::string>> connect(HandshakeRequest request, Options options) {
  if (request.secure()) return connect_tls(std::move(request), options);
  return connect_plain(std::move(request), options);
}

}  // namespace pellum::websocket
