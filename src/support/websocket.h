// The WebSocket client (RFC 6455) over TCP or TLS: a handshake request made from a ws/wss URL,
// a connection that sends text frames and reads the next data message. Protocol pings are
// answered by the client itself and pongs dropped; neither reaches callers, and neither is kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/async.h"

namespace pellum::websocket {

// The opening handshake as it will be sent: where to connect and the request target.
class HandshakeRequest {
 public:
  bool secure() const { return secure_; }
  const std::string& host() const { return host_; }  // without brackets for IPv6
  std::uint16_t port() const { return port_; }
  const std::string& target() const { return target_; }  // path and query
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

  // Sets a header of our own, replacing an earlier value of the same name (ASCII case ignored).
  // A name that is no token, or a value holding a control character other than tab, is refused;
  // the error text names the header but never shows the value.
  std::expected<void, std::string> set_header(std::string name, std::string value);

 private:
  friend std::expected<HandshakeRequest, std::string> handshake_request(std::string_view url);
  bool secure_ = false;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string target_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// The request for `url` ("ws://" or "wss://", ASCII case ignored in the scheme), or a display text
// saying why the URL cannot be used.
std::expected<HandshakeRequest, std::string> handshake_request(std::string_view url);

struct Message {
  enum class Kind { Text, Binary, Close, Error, End };
  Kind kind = Kind::End;
  // Payload of text and binary; close reason; error display text.
  std::string data;
};

struct Options {
  // Name resolution, TCP connect, TLS and the upgrade together.
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(30);
  // One frame written and flushed; a stalled peer fails the write, and the connection with it.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(45);
  std::size_t max_message_bytes = 16 * 1024 * 1024;
};

// One open connection. `send_text` and `read` may be awaited at the same time (at most one of
// each), always from coroutines that run on the executor that awaited `connect` (a strand when
// the runtime has several threads).
class Connection {
 public:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one text frame and flushes it.
  Task<std::expected<void, std::string>> send_text(std::string text);
  // The next message. After Close, Error or End nothing more can be read.
  Task<Message> read();
  // Drops the transport without a close frame; pending operations complete with an error.
  void abort();

 private:
  std::unique_ptr<Impl> impl_;
};

// Connects and performs the opening handshake; the error is a display text.
Task<std::expected<std::unique_ptr<Connection>, std::string>> connect(HandshakeRequest request,
                                                                      Options options = {});

}  // namespace pellum::websocket
