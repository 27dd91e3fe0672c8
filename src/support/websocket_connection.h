// The WebSocket upgrade and the connection once open, over either stream: sending, reading and
// the write limit. Included only by the translation units that instantiate them
// (websocket_*_upgrade.cpp, websocket_*_connection.cpp).
#pragma once

#include "support/websocket_stream.h"

namespace pellum::websocket::detail {

// The WebSocket upgrade on a connected (and secured) stream.
template <class Stream>
Task<std::expected<void, std::string>> upgrade(Stream& stream, const HandshakeRequest& request) {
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
class StreamConnection final : public Connection::Impl {
 public:
  // `keep` is whatever the stream refers to and must outlive it (the TLS context).
  StreamConnection(std::shared_ptr<Transport<Stream>> transport, std::shared_ptr<const void> keep, Options options,
                   asio::any_io_executor executor)
      : transport_(std::move(transport)),
        stream_(&transport_->stream),
        keep_(std::move(keep)),
        write_watch_(std::make_shared<OperationWatch<Transport<Stream>>>(executor, options.write_timeout,
                                                                         transport_)) {
    // Beast answers pings and the close handshake by itself, and no control frame is kept: a
    // flood of pings costs the answers and nothing else.
  }

  ~StreamConnection() override { write_watch_->cancel(); }

  Task<std::expected<void, std::string>> send_text(std::string text) override {
    write_watch_->begin();
    stream_->text(true);
    auto [error, written] = co_await stream_->async_write(asio::buffer(text), as_result);
    if (write_watch_->end()) co_return std::unexpected("write timed out");
    if (error) co_return std::unexpected(describe(error));
    co_return std::expected<void, std::string>{};
  }

  Task<Message> read() override {
    if (finished_) co_return Message{Message::Kind::End, {}};
    buffer_.clear();
    auto [error, bytes] = co_await stream_->async_read(buffer_, as_result);
    co_return to_message(error);
  }

  void abort() override { transport_->stop(); }

 private:
  Message to_message(const beast::error_code& error) {
    if (!error) {
      return {stream_->got_text() ? Message::Kind::Text : Message::Kind::Binary,
              beast::buffers_to_string(buffer_.data())};
    }
    finished_ = true;
    if (error == ws::error::closed) {
      const auto& reason = stream_->reason().reason;
      return {Message::Kind::Close, std::string(reason.data(), reason.size())};
    }
    if (is_end_of_stream(error)) return {Message::Kind::End, {}};
    return {Message::Kind::Error, describe(error)};
  }

  std::shared_ptr<Transport<Stream>> transport_;
  Stream* stream_;
  std::shared_ptr<const void> keep_;
  std::shared_ptr<OperationWatch<Transport<Stream>>> write_watch_;
  beast::flat_buffer buffer_;
  bool finished_ = false;
};

template <class Stream>
std::unique_ptr<Connection::Impl> make_stream_connection(std::shared_ptr<Transport<Stream>> transport,
                                                         std::shared_ptr<const void> keep, Options options,
                                                         asio::any_io_executor executor) {
  return std::make_unique<StreamConnection<Stream>>(std::move(transport), std::move(keep), options,
                                                    std::move(executor));
}

}  // namespace pellum::websocket::detail
