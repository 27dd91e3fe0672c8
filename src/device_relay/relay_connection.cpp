// The relay session: a reader task feeds incoming messages into a channel, and one loop picks,
// at random among those ready, the next outgoing result, the due tick or the next message, so
// that no source starves the others and nothing is lost when it is not picked.
#include "device_relay/relay_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <random>

#include "device_relay/relay_url.h"
#include "device_relay/tool_call.h"
#include "support/port_owner.h"
#include "support/json_record.h"

namespace pellum::device_relay {
namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using websocket::Message;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view PING_FRAME = R"({"type":"ping"})";

using Doorbell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using Incoming = asio::experimental::channel<void(boost::system::error_code, Message)>;

// Messages read ahead of the loop; the reader waits when the loop falls this far behind.
constexpr std::size_t INCOMING_CAPACITY = 16;

bool ends_stream(Message::Kind kind) {
  return kind == Message::Kind::Close || kind == Message::Kind::Error || kind == Message::Kind::End;
}

class Session {
 public:
  Session(websocket::Connection& connection, asio::any_io_executor executor, const RelaySettings& settings,
          std::string token, std::string gateway)
      : connection_(connection),
        settings_(settings),
        token_(std::move(token)),
        gateway_(std::move(gateway)),
        doorbell_(std::make_shared<Doorbell>(executor, 1)),
        incoming_(executor, INCOMING_CAPACITY),
        wait_timer_(executor),
        random_(std::random_device{}()) {}

  Task<void> run() {
    co_await (read_messages() && message_loop());
  }

 private:
  enum class Source { Outgoing, Tick, Stream };

  Task<void> read_messages() {
    for (;;) {
      Message message = co_await connection_.read();
      const bool last = ends_stream(message.kind);
      auto [error] = co_await incoming_.async_send(boost::system::error_code{}, std::move(message), as_result);
      if (error) co_return;
      ring();
      if (last) co_return;
    }
  }

  Task<void> message_loop() {
    // The ticker's first tick is due when it is made and is taken at once, so the first ping
    // goes out one period after the connection.
    next_tick_ = Clock::now() + settings_.ping_interval;
    last_pong_ = Clock::now();
    queue_ = std::make_shared<OutgoingQueue>([doorbell = doorbell_] { doorbell->try_send(boost::system::error_code{}); });
    try {
      while (co_await pass()) {
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
  }

  // One pass of the loop; false when the session is over.
  Task<bool> pass() {
    std::array<Source, 3> ready{};
    std::size_t count = 0;
    if (queue_->ready()) ready[count++] = Source::Outgoing;
    if (Clock::now() >= next_tick_) ready[count++] = Source::Tick;
    if (incoming_.ready()) ready[count++] = Source::Stream;
    if (count == 0) {
      wait_timer_.expires_at(next_tick_);
      co_await (doorbell_->async_receive(as_result) || wait_timer_.async_wait(as_result));
      co_return true;
    }
    switch (ready[std::uniform_int_distribution<std::size_t>(0, count - 1)(random_)]) {
      case Source::Outgoing: co_return co_await send_outgoing();
      case Source::Tick: co_return co_await tick();
      case Source::Stream: co_return handle_incoming();
    }
    co_return true;
  }

  Task<bool> send_outgoing() {
    auto text = queue_->try_receive();
    if (!text) co_return true;
    auto sent = co_await connection_.send_text(std::move(*text));
    if (!sent) {
      settings_.log("[device_relay] send failed: " + sent.error());
      co_return false;
    }
    co_return true;
  }

  Task<bool> tick() {
    // Missed ticks are delivered one after another, so the schedule never drifts.
    next_tick_ += settings_.ping_interval;
    if (Clock::now() - last_pong_ > settings_.pong_timeout) {
      const auto limit = std::chrono::duration_cast<std::chrono::seconds>(settings_.pong_timeout).count();
      settings_.log("[device_relay] no pong for " + std::to_string(limit) + "s — reconnecting");
      co_return false;
    }
    auto sent = co_await connection_.send_text(std::string(PING_FRAME));
    if (!sent) {
      settings_.log("[device_relay] ping failed: " + sent.error());
      co_return false;
    }
    co_return true;
  }

  bool handle_incoming() {
    std::optional<Message> message;
    incoming_.try_receive([&](boost::system::error_code, Message received) { message = std::move(received); });
    if (!message) return true;
    if (ends_stream(message->kind)) return false;
    if (message->kind == Message::Kind::Text) handle_frame(message->data);
    return true;
  }

  void handle_frame(const std::string& text) {
    auto parsed = json_record::parse(text);
    if (!parsed || !parsed->is_object()) return;
    const Json& frame = *parsed;
    auto type = frame.find("type");
    if (type == frame.end() || !type->is_string()) return;
    if (*type == "pong") {
      last_pong_ = Clock::now();
    } else if (*type == "tool_execute") {
      // The loop never waits for a call: the agent may take as long as it needs.
      runtime::spawn(execute_tool_call(ToolCall{tool_call_request(frame), request_id_of(frame), token_, gateway_,
                                                queue_, settings_.agent_base_url}),
                     "device_relay tool call");
    }
  }

  void ring() { doorbell_->try_send(boost::system::error_code{}); }

  // Results still to come are dropped from now on, and the reader is released: its pending read
  // fails once the transport is gone, its pending hand-over once the channel is closed.
  void finish() {
    settings_.log("[device_relay] disconnected");
    queue_->close();
    doorbell_->close();
    incoming_.cancel();
    incoming_.close();
    connection_.abort();
  }

  websocket::Connection& connection_;
  const RelaySettings& settings_;
  std::string token_;
  std::string gateway_;
  std::shared_ptr<Doorbell> doorbell_;
  Incoming incoming_;
  asio::steady_timer wait_timer_;
  std::mt19937 random_;
  std::shared_ptr<OutgoingQueue> queue_;
  Clock::time_point next_tick_;
  Clock::time_point last_pong_;
};

bool owns_listener(const RelaySettings& settings, std::uint16_t port) {
  if (settings.owns_listener) return settings.owns_listener(port);
  return listening_socket_owned_by_me(port);
}

Task<void> session_on_strand(RelayTarget target, std::string token, std::string device_id,
                             const RelaySettings& settings) {
  auto request = websocket::handshake_request(relay_ws_url(target.base_url, device_id));
  if (!request) {
    settings.log("[device_relay] bad ws url: " + request.error());
    co_return;
  }
  if (auto set = request->set_header("Authorization", "Bearer " + token); !set) {
    settings.log("[device_relay] bad authorization header: " + set.error());
    co_return;
  }
  if (target.own_listener_port && !owns_listener(settings, *target.own_listener_port)) {
    settings.log("[device_relay] connect failed: the listener on 127.0.0.1:" +
                 std::to_string(*target.own_listener_port) +
                 " does not belong to this user; the development token is not sent to it");
    co_return;
  }
  auto connection = co_await websocket::connect(std::move(*request), settings.connection);
  if (!connection) {
    settings.log("[device_relay] connect failed: " + connection.error());
    co_return;
  }
  settings.log("[device_relay] connected device=" + device_id);
  // Awaited on a line of its own: g++ 12 mishandles temporaries that share a full expression
  // with a co_await.
  auto executor = co_await asio::this_coro::executor;
  Session session(**connection, executor, settings, std::move(token), std::move(target.gateway_url));
  co_await session.run();
}

}  // namespace

Task<void> run_relay_session(RelayTarget target, std::string token, std::string device_id,
                             const RelaySettings& settings) {
  // Reader and loop share the connection, so they run on one strand.
  auto strand = asio::make_strand(runtime::io());
  auto session = session_on_strand(std::move(target), std::move(token), std::move(device_id), settings);
  co_await asio::co_spawn(strand, std::move(session), asio::use_awaitable);
}

}  // namespace pellum::device_relay
