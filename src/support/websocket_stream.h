// The connection side of the WebSocket client on Boost.Beast, as templates over the stream: the
// plain and the TLS transport each instantiate them in translation units of their own
// (websocket_plain*.cpp, websocket_tls*.cpp), so neither build pays for the other. Only those
// files include this header.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "support/http.h"
#include "support/websocket_impl.h"

namespace pellum::websocket::detail {

namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

using PlainStream = ws::stream<beast::tcp_stream>;
using TlsStream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;

inline constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

inline std::string describe(const beast::error_code& error) {
  std::string text = error.message();
  if (text.empty()) text = "unknown error";
  return text;
}

std::string host_header(const HandshakeRequest& request);
std::string declined_text(const ws::response_type& response);
// End of the stream as the transport reports it (TLS adds its own truncation error).
bool is_end_of_stream(const beast::error_code& error);

// The stream with what reaches it while the connection is made; stopping it fails every pending
// operation.
template <class Stream>
struct Transport {
  template <class... Args>
  explicit Transport(asio::any_io_executor executor, Args&... args) : stream(executor, args...), resolver(executor) {}

  void stop() {
    resolver.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
  }

  Stream stream;
  tcp::resolver resolver;
};

// Stops the transport when an operation outlasts its limit, so that whatever waits on it fails at
// once. One timer serves every operation of a connection: it is armed when an operation begins
// and none is pending, and when it goes off during a later operation it re-arms for that one's
// own deadline. A busy connection thus sets a timer about once per limit, not once per frame.
// Everything here runs on the connection's executor; the watch holds its target weakly.
template <class Target>
class OperationWatch : public std::enable_shared_from_this<OperationWatch<Target>> {
 public:
  OperationWatch(asio::any_io_executor executor, std::chrono::milliseconds limit, std::weak_ptr<Target> target)
      : timer_(std::move(executor)), limit_(limit), target_(std::move(target)) {}

  void begin() {
    started_ = Clock::now();
    running_ = true;
    if (!armed_) arm();
  }

  // True when the operation ran out of time (the transport is stopped then).
  bool end() {
    running_ = false;
    return fired_;
  }

  void cancel() { timer_.cancel(); }

 private:
  void arm() {
    armed_ = true;
    timer_.expires_at(started_ + limit_);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
      self->armed_ = false;
      if (!error) self->check();
    });
  }

  void check() {
    if (!running_) return;
    if (Clock::now() - started_ < limit_) return arm();
    fired_ = true;
    if (auto target = target_.lock()) target->stop();
  }

  asio::steady_timer timer_;
  std::chrono::milliseconds limit_;
  std::weak_ptr<Target> target_;
  Clock::time_point started_;
  bool running_ = false;
  bool armed_ = false;
  bool fired_ = false;
};

// The WebSocket upgrade, and the connection once it is open. Defined in websocket_connection.h
// and instantiated for each stream in translation units of their own (the upgrade apart from the
// connection), apart from connecting and securing: Beast's handshakes, its reading and its writing
// are each a large instantiation.
template <class Stream>
Task<std::expected<void, std::string>> upgrade(Stream& stream, const HandshakeRequest& request);
template <class Stream>
std::unique_ptr<Connection::Impl> make_stream_connection(std::shared_ptr<Transport<Stream>> transport,
                                                         std::shared_ptr<const void> keep, Options options,
                                                         asio::any_io_executor executor);

// Resolves, connects, runs `secure` (the TLS handshake, or nothing) and upgrades.
template <class Stream, class Secure>
Task<std::expected<void, std::string>> open(Stream& stream, tcp::resolver& resolver, const HandshakeRequest& request,
                                            Secure& secure) {
  auto [resolve_error, endpoints] =
      co_await resolver.async_resolve(request.host(), std::to_string(request.port()), as_result);
  if (resolve_error) co_return std::unexpected(describe(resolve_error));
  auto [connect_error, endpoint] = co_await beast::get_lowest_layer(stream).async_connect(endpoints, as_result);
  if (connect_error) co_return std::unexpected(describe(connect_error));
  // Frames are small and each one is awaited by the peer: never hold one back for the ACK of the
  // one before (Nagle's algorithm against the peer's delayed ACK).
  beast::error_code ignored;
  beast::get_lowest_layer(stream).socket().set_option(tcp::no_delay(true), ignored);
  auto secured = co_await secure(stream, request);
  if (!secured) co_return secured;
  co_return co_await upgrade(stream, request);
}

// The whole opening within the handshake time-out, then the connection.
template <class Stream, class Secure>
Task<std::expected<std::unique_ptr<Connection>, std::string>> connect_stream(
    std::shared_ptr<Transport<Stream>> transport, std::shared_ptr<const void> keep, HandshakeRequest request,
    Options options, Secure secure) {
  auto executor = co_await asio::this_coro::executor;
  auto watch = std::make_shared<OperationWatch<Transport<Stream>>>(executor, options.handshake_timeout,
                                                                   transport);
  watch->begin();
  transport->stream.read_message_max(options.max_message_bytes);
  auto opened = co_await open(transport->stream, transport->resolver, request, secure);
  const bool timed_out = watch->end();
  watch->cancel();
  if (timed_out) co_return std::unexpected("connection timed out");
  if (!opened) co_return std::unexpected(opened.error());
  co_return std::make_unique<Connection>(
      make_stream_connection<Stream>(std::move(transport), std::move(keep), options, executor));
}

}  // namespace pellum::websocket::detail
