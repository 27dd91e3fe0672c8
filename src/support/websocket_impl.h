// What the WebSocket client's public side forwards to: the connection's interface, implemented
// once per transport, and the two ways of connecting. Internal to support/websocket*.
#pragma once

#include "support/websocket.h"

namespace pellum::websocket {

struct Connection::Impl {
  virtual ~Impl() = default;
  virtual Task<std::expected<void, std::string>> send_text(std::string text) = 0;
  virtual Task<Message> read() = 0;
  virtual void abort() = 0;
};

// Each defined in the translation unit of its transport.
Task<std::expected<std::unique_ptr<Connection>, std::string>> connect_plain(HandshakeRequest request,
                                                                            Options options);
Task<std::expected<std::unique_ptr<Connection>, std::string>> connect_tls(HandshakeRequest request,
                                                                          Options options);

}  // namespace pellum::websocket
