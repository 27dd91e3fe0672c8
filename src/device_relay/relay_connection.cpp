// The relay session. Everything of one session runs on one thread of its own: the reader, the
// loop, the ticker and the tool calls it starts, so a call goes from the frame to the agent's HTTP
// client and its result back to the socket without a hop between threads; the calls end with the
// session. The loop picks, at random among those ready, the next outgoing result, the due tick or
// the next message, so that no source starves the others and nothing is lost when it is not
// picked.
#include "device_relay/relay_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <deque>
#include <random>

#include "device_relay/relay_url.h"
#include "device_relay/session_calls.h"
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

// Messages read ahead of the loop; the reader waits when the loop falls this far behind.
constexpr std::size_t INCOMING_CAPACITY = 16;

bool ends_stream(Message::Kind kind) {
  return kind == Message::Kind::Close || kind == Message::Kind::Error || kind == Message::Kind::End;
}

// A timer that never expires, used as an event: one waiter sleeps on it, and cancelling it wakes
// that waiter. It costs no system call either way.
class Bell {
 public:
  explicit Bell(asio::any_io_executor executor) : timer_(std::move(executor), Clock::time_point::max()) {}

  Task<void> wait() {
    waiting_ = true;
    co_await timer_.async_wait(as_result);
    waiting_ = false;
  }
  void ring() {
    if (waiting_) timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  bool waiting_ = false;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(websocket::Connection& connection, asio::any_io_executor executor, const RelaySettings& settings,
          std::string token, std::string gateway)
      : connection_(connection),
        executor_(executor),
        settings_(settings),
        token_(std::move(token)),
        gateway_(std::move(gateway)),
        loop_bell_(executor),
        reader_bell_(executor),
        ticker_(executor),
        calls_(executor),
        random_(std::random_device{}()) {}

  Task<void> run() { co_await (read_messages() && message_loop()); }

 private:
  enum class Source { Outgoing, Tick, Stream };

  Task<void> read_messages() {
    while (!finished_) {
      if (incoming_.size() >= INCOMING_CAPACITY) {
        co_await reader_bell_.wait();
        continue;
      }
      Message message = co_await connection_.read();
      if (finished_) break;
      const bool last = ends_stream(message.kind);
      incoming_.push_back(std::move(message));
      loop_bell_.ring();
      if (last) break;
    }
  }

  Task<void> message_loop() {
    // The ticker's first tick is due when it is made and is taken at once, so the first ping
    // goes out one period after the connection.
    next_tick_ = Clock::now() + settings_.ping_interval;
    last_pong_ = Clock::now();
    arm_ticker();
    std::weak_ptr<Session> weak = weak_from_this();
    queue_ = std::make_shared<OutgoingQueue>([weak, executor = executor_] {
      asio::dispatch(executor, [weak] {
        if (auto session = weak.lock()) session->loop_bell_.ring();
      });
    });
    try {
      for (;;) {
        std::array<Source, 3> ready{};
        std::size_t count = 0;
        if (queue_->ready()) ready[count++] = Source::Outgoing;
        if (Clock::now() >= next_tick_) ready[count++] = Source::Tick;
        if (!incoming_.empty()) ready[count++] = Source::Stream;
        if (count == 0) {
          co_await loop_bell_.wait();
          continue;
        }
        bool go_on = true;
        switch (ready[std::uniform_int_distribution<std::size_t>(0, count - 1)(random_)]) {
          case Source::Outgoing: go_on = co_await send_outgoing(); break;
          case Source::Tick: go_on = co_await tick(); break;
          case Source::Stream: go_on = handle_incoming(); break;
        }
        if (!go_on) break;
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
  }

  // The ticker only wakes the loop; whether a tick is due is read from the clock. It is armed
  // once per period, never per pass.
  void arm_ticker() {
    ticker_.expires_at(next_tick_);
    ticker_.async_wait([weak = weak_from_this()](boost::system::error_code error) {
      if (error) return;
      if (auto session = weak.lock()) session->loop_bell_.ring();
    });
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
    arm_ticker();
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
    Message message = std::move(incoming_.front());
    incoming_.pop_front();
    reader_bell_.ring();
    if (ends_stream(message.kind)) return false;
    if (message.kind == Message::Kind::Text) handle_frame(message.data);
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
      start_tool_call(frame);
    }
  }

  // The loop never waits for a call: the agent may take as long as it needs. The call runs on
  // this session's thread, where its result is queued.
  void start_tool_call(const Json& frame) {
    calls_.start({tool_call_request(frame), request_id_of(frame), token_, gateway_, queue_, settings_.agent_base_url});
  }

  // Results still to come are dropped from now on, the calls still waiting for the agent are
  // abandoned, and the reader is released: its pending read fails once the transport is gone,
  // its wait for room once it is woken.
  void finish() {
    settings_.log("[device_relay] disconnected");
    finished_ = true;
    queue_->close();
    calls_.abandon_all();
    ticker_.cancel();
    reader_bell_.ring();
    connection_.abort();
  }

  websocket::Connection& connection_;
  asio::any_io_executor executor_;
  const RelaySettings& settings_;
  std::string token_;
  std::string gateway_;
  Bell loop_bell_;
  Bell reader_bell_;
  asio::steady_timer ticker_;
  SessionCalls calls_;
  std::mt19937 random_;
  std::deque<Message> incoming_;
  std::shared_ptr<OutgoingQueue> queue_;
  Clock::time_point next_tick_;
  Clock::time_point last_pong_;
  bool finished_ = false;
};

bool owns_listener(const RelaySettings& settings, std::uint16_t port) {
  if (settings.owns_listener) return settings.owns_listener(port);
  return listening_socket_owned_by_me(port);
}

Task<void> session_on_thread(RelayTarget target, std::string token, std::string device_id,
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
  auto session = std::make_shared<Session>(**connection, executor, settings, std::move(token),
                                           std::move(target.gateway_url));
  co_await session->run();
}

}  // namespace

Task<void> run_relay_session(RelayTarget target, std::string token, std::string device_id,
                             const RelaySettings& settings) {
  auto session = session_on_thread(std::move(target), std::move(token), std::move(device_id), settings);
  co_await asio::co_spawn(runtime::single_thread_io(), std::move(session), asio::use_awaitable);
}

}  // namespace pellum::device_relay
