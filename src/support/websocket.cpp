// The connection side of the WebSocket client, on Boost.Beast. Beast stays in this file: the same
// steps serve a plain and a TLS transport through one template.
#include "support/websocket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>

#include "support/http.h"

namespace pellum::websocket {

namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

std::string host_header(const HandshakeRequest& request) {
  const bool ipv6 = request.host().find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + request.host() + "]" : request.host();
  const std::uint16_t default_port = request.secure() ? 443 : 80;
  if (request.port() != default_port) host += ":" + std::to_string(request.port());
  return host;
}

std::string describe(const beast::error_code& error) {
  std::string text = error.message();
  if (text.empty()) text = "unknown error";
  return text;
}

bool is_end_of_stream(const beast::error_code& error) {
  return error == asio::error::eof || error == beast::http::error::end_of_stream ||
         error == ssl::error::stream_truncated;
}

tcp::socket& raw_socket(auto& stream) { return beast::get_lowest_layer(stream).socket(); }

// Closes the socket when a deadline passes, so that whatever waits on it fails at once. It holds
// its target weakly: one already gone is left alone.
// `settled` is set by the waiter once its operation is over, so a deadline reached just after that
// no longer counts; both run on one executor.
struct Watch {
  bool settled = false;
  bool fired = false;
};

template <class Target>
std::shared_ptr<Watch> arm_watchdog(asio::steady_timer& timer, std::chrono::milliseconds limit,
                                    std::weak_ptr<Target> target) {
  auto watch = std::make_shared<Watch>();
  timer.expires_after(limit);
  timer.async_wait([target = std::move(target), watch](beast::error_code error) {
    if (error || watch->settled) return;
    if (auto alive = target.lock()) {
      watch->fired = true;
      alive->stop();
    }
  });
  return watch;
}

// The stream with what reaches it while the connection is made; stopping it fails every pending
// operation.
template <class Stream>
struct Transport {
  template <class... Args>
  explicit Transport(asio::any_io_executor executor, Args&... args) : stream(executor, args...), resolver(executor) {}

  void stop() {
    resolver.cancel();
    beast::error_code ignored;
    raw_socket(stream).close(ignored);
  }

  Stream stream;
  tcp::resolver resolver;
};

}  // namespace

struct Connection::Impl {
  virtual ~Impl() = default;
  virtual Task<std::expected<void, std::string>> send_text(std::string text) = 0;
  virtual Task<Message> read() = 0;
  virtual void abort() = 0;
};

namespace {

template <class Stream>
class StreamConnection final : public Connection::Impl {
 public:
  StreamConnection(std::shared_ptr<Transport<Stream>> transport, std::shared_ptr<ssl::context> tls,
                   Options options, asio::any_io_executor executor)
      : transport_(std::move(transport)), stream_(&transport_->stream), tls_(std::move(tls)), options_(options),
        write_timer_(executor) {
    // Beast answers pings and the close handshake itself; the callback only lets callers see them.
    stream_->control_callback([this](ws::frame_type kind, beast::string_view payload) {
      if (kind == ws::frame_type::ping) pending_.push_back({Message::Kind::Ping, std::string(payload)});
      if (kind == ws::frame_type::pong) pending_.push_back({Message::Kind::Pong, std::string(payload)});
    });
  }

  ~StreamConnection() override {
    write_timer_.cancel();
    stream_->control_callback();
  }

  Task<std::expected<void, std::string>> send_text(std::string text) override {
    auto watch = arm_watchdog(write_timer_, options_.write_timeout, std::weak_ptr<Transport<Stream>>(transport_));
    stream_->text(true);
    auto [error, written] = co_await stream_->async_write(asio::buffer(text), as_result);
    watch->settled = true;
    write_timer_.cancel();
    if (watch->fired) co_return std::unexpected("write timed out");
    if (error) co_return std::unexpected(describe(error));
    co_return std::expected<void, std::string>{};
  }

  // A ping or pong is reported once the read that saw it completes, in the order of arrival.
  Task<Message> read() override {
    if (pending_.empty() && !finished_) {
      buffer_.clear();
      auto [error, bytes] = co_await stream_->async_read(buffer_, as_result);
      pending_.push_back(to_message(error));
    }
    if (pending_.empty()) co_return Message{Message::Kind::End, {}};
    Message next = std::move(pending_.front());
    pending_.pop_front();
    co_return next;
  }

  void abort() override { transport_->stop(); }

 private:
  Message to_message(const beast::error_code& error) {
    if (!error) {
      return {stream_->got_text() ? Message::Kind::Text : Message::Kind::Binary,
              beast::buffers_to_string(buffer_.data())};
    }
    finished_ = true;
    if (error == ws::error::closed) return {Message::Kind::Close, std::string(stream_->reason().reason.data(), stream_->reason().reason.size())};
    if (is_end_of_stream(error)) return {Message::Kind::End, {}};
    return {Message::Kind::Error, describe(error)};
  }

  std::shared_ptr<Transport<Stream>> transport_;
  Stream* stream_;
  std::shared_ptr<ssl::context> tls_;  // outlives the TLS stream that uses it
  Options options_;
  asio::steady_timer write_timer_;
  beast::flat_buffer buffer_;
  std::deque<Message> pending_;
  bool finished_ = false;
};

using PlainStream = ws::stream<beast::tcp_stream>;
using TlsStream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;

std::string declined_text(const ws::response_type& response) {
  std::string text = "handshake declined: HTTP " + std::to_string(response.result_int());
  std::string_view reason = http::reason_phrase(static_cast<int>(response.result_int()));
  if (!reason.empty()) text += " " + std::string(reason);
  return text;
}

template <class Stream>
Task<std::expected<void, std::string>> open(Stream& stream, tcp::resolver& resolver, const HandshakeRequest& request) {
  auto [resolve_error, endpoints] =
      co_await resolver.async_resolve(request.host(), std::to_string(request.port()), as_result);
  if (resolve_error) co_return std::unexpected(describe(resolve_error));
  auto [connect_error, endpoint] = co_await beast::get_lowest_layer(stream).async_connect(endpoints, as_result);
  if (connect_error) co_return std::unexpected(describe(connect_error));

  if constexpr (std::is_same_v<Stream, TlsStream>) {
    auto& tls = stream.next_layer();
    // SNI; an IP literal is no host name and is not sent.
    beast::error_code parse_error;
    asio::ip::make_address(request.host(), parse_error);
    if (parse_error && !SSL_set_tlsext_host_name(tls.native_handle(), request.host().c_str())) {
      co_return std::unexpected("cannot set the TLS server name");
    }
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification(request.host()));
    auto [tls_error] = co_await tls.async_handshake(ssl::stream_base::client, as_result);
    if (tls_error) co_return std::unexpected(describe(tls_error));
  }

  stream.set_option(ws::stream_base::decorator([&request](ws::request_type& upgrade) {
    for (const auto& [name, value] : request.headers()) upgrade.set(name, value);
  }));
  ws::response_type response;
  auto [handshake_error] =
      co_await stream.async_handshake(response, host_header(request), request.target(), as_result);
  if (handshake_error == ws::error::upgrade_declined) co_return std::unexpected(declined_text(response));
  if (handshake_error) co_return std::unexpected(describe(handshake_error));
  co_return std::expected<void, std::string>{};
}

template <class Stream>
Task<std::expected<std::unique_ptr<Connection>, std::string>> connect_with(
    std::shared_ptr<Transport<Stream>> transport, std::shared_ptr<ssl::context> tls, HandshakeRequest request,
    Options options) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor);
  auto watch = arm_watchdog(deadline, options.handshake_timeout, std::weak_ptr<Transport<Stream>>(transport));

  transport->stream.read_message_max(options.max_message_bytes);
  auto opened = co_await open(transport->stream, transport->resolver, request);
  watch->settled = true;
  deadline.cancel();
  if (watch->fired) co_return std::unexpected("connection timed out");
  if (!opened) co_return std::unexpected(opened.error());
  auto impl = std::make_unique<StreamConnection<Stream>>(std::move(transport), std::move(tls), options, executor);
  co_return std::make_unique<Connection>(std::move(impl));
}

}  // namespace

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

Task<std::expected<void, std::string>> Connection::send_text(std::string text) {
  return impl_->send_text(std::move(text));
}
Task<Message> Connection::read() { return impl_->read(); }
void Connection::abort() { impl_->abort(); }

Task<std::expected<std::unique_ptr<Connection>, std::string>> connect(HandshakeRequest request, Options options) {
  auto executor = co_await asio::this_coro::executor;
  if (!request.secure()) {
    auto transport = std::make_shared<Transport<PlainStream>>(executor);
    co_return co_await connect_with(std::move(transport), nullptr, std::move(request), options);
  }
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  beast::error_code error;
  tls->set_default_verify_paths(error);
  if (error) co_return std::unexpected("cannot load the system's trusted certificates: " + describe(error));
  auto transport = std::make_shared<Transport<TlsStream>>(executor, *tls);
  co_return co_await connect_with(std::move(transport), std::move(tls), std::move(request), options);
}

}  // namespace pellum::websocket
