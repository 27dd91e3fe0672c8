// Tool calls through the relay against the same calls posted straight to the agent, in one run:
// a loopback WebSocket server sends N tool_execute frames (C in flight at a time) through a relay
// session to the stand-in agent's echo tool and waits for each tool_result; the baseline posts the
// same requests to the agent from C concurrent tasks, each with a new client as the relay uses.
//   relay_bench [N [WORKERS]]   (N calls, default 10000; WORKERS runtime threads for the direct
//   calls, default the runtime's own; run from the build directory's parent)
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

#include "device_relay/relay_connection.h"
#include "support/async.h"
#include "support/http_async.h"

// Declared here so Agent can copy this process's environment into the child's and add the agent's
// host and port to it.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace pellum;
// Completion token that hands back (error, value) as a tuple instead of throwing, so a failed
// accept below ends the coroutine instead of raising out of it.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Binds port 0 so the OS picks an unused loopback port, reads it back, and releases it again when
// the acceptor is destroyed on return.
std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// A blocking loopback connect used as a readiness probe: true as soon as something accepts on the
// port.
bool port_open(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
  return !error;
}

// Starts the agent program with the parent's environment plus its host and port, then polls for up
// to 500 × 10 ms = 5 s until the port accepts. pid stays -1 if the spawn fails. The destructor
// sends SIGTERM and reaps the child.
struct Agent {
  pid_t pid = -1;
  std::uint16_t port = 0;
  explicit Agent(const std::string& program) : port(free_port()) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("VARDIN_AGENTD_HOST=127.0.0.1");
    env_text.push_back("VARDIN_AGENTD_PORT=" + std::to_string(port));
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both stdout and stderr go to /dev/null, so the agent's output never mixes with the
    // benchmark's table.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Gives up quietly after the 5 s; main checks port_open once more and stops if the agent is
    // still not listening.
    for (int i = 0; i < 500 && pid > 0 && !port_open(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Agent() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

struct Stats {
  double calls_per_second = 0;
  double median_us = 0;
  double p99_us = 0;
};

// Takes the latencies by value and sorts them to pick ranks. With 10000 calls the median is
// element 5000 and p99 is element min(9999, 9900) = 9900. With 1 call both are element 0.
Stats summarise(std::vector<double> latencies_us, Clock::duration elapsed) {
  std::sort(latencies_us.begin(), latencies_us.end());
  Stats stats;
  stats.calls_per_second = latencies_us.size() / std::chrono::duration<double>(elapsed).count();
  stats.median_us = latencies_us[latencies_us.size() / 2];
  stats.p99_us = latencies_us[std::min(latencies_us.size() - 1, latencies_us.size() * 99 / 100)];
  return stats;
}

// request_id carries the decimal index, which through_relay parses back out of the tool_result to
// find when that call was sent.
std::string call_frame(std::size_t index) {
  return json{{"type", "tool_execute"}, {"request_id", std::to_string(index)}, {"call_id", "c" + std::to_string(index)},
              {"name", "echo"}, {"arguments", {{"text", "hello"}}}, {"session_id", "s"}, {"cwd", "/tmp"}}
      .dump();
}

// The scheduler side: accepts the relay's connection and drives the calls over it.
Stats through_relay(std::uint16_t agent_port, std::size_t calls, std::size_t window) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  std::vector<double> latencies;
  Clock::duration elapsed{};

  // The scheduler side runs on its own io_context and thread, separate from the runtime that
  // drives the relay session.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto [accept_error, socket] = co_await acceptor.async_accept(as_result);
    if (accept_error) co_return;
    ws::stream<beast::tcp_stream> stream(std::move(socket));
    co_await stream.async_accept(asio::use_awaitable);
    std::vector<Clock::time_point> sent_at(calls);
    std::size_t sent = 0, received = 0;
    auto send_next = [&]() -> asio::awaitable<void> {
      // The timestamp is taken before the write, so each latency includes sending the frame. sent
      // is the index that becomes the request_id.
      sent_at[sent] = Clock::now();
      stream.text(true);
      co_await stream.async_write(asio::buffer(call_frame(sent)), asio::use_awaitable);
      ++sent;
    };
    const auto start = Clock::now();
    while (sent < std::min(window, calls)) co_await send_next();
    beast::flat_buffer buffer;
    while (received < calls) {
      co_await stream.async_read(buffer, asio::use_awaitable);
      json frame = json::parse(beast::buffers_to_string(buffer.data()));
      // Empties the buffer so the next read parses only the next frame.
      buffer.consume(buffer.size());
      // Keepalive pings from the relay get a pong and are not counted as results.
      if (frame["type"] == "ping") {
        co_await stream.async_write(asio::buffer(std::string(R"({"type":"pong"})")), asio::use_awaitable);
        continue;
      }
      const auto index = std::stoul(frame["request_id"].get<std::string>());
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent_at[index]).count());
      ++received;
      // Each result lets exactly one more call out, so at most window calls are ever in flight.
      if (sent < calls) co_await send_next();
    }
    elapsed = Clock::now() - start;
    beast::get_lowest_layer(stream).socket().close();
  }, asio::detached);

  // The server runs on this thread while the main thread blocks in the relay session. join returns
  // once the coroutine has finished and io has run out of work.
  std::thread server([&] { io.run(); });
  device_relay::RelaySettings settings;
  settings.agent_base_url = "http://127.0.0.1:" + std::to_string(agent_port);
  settings.log = [](std::string_view) {};
  device_relay::RelayTarget target{"http://127.0.0.1:" + std::to_string(port), "https://gw.test", std::nullopt};
  runtime::block_on(device_relay::run_relay_session(std::move(target), "bench-token", "bench-device", settings));
  server.join();
  return summarise(std::move(latencies), elapsed);
}

Stats straight_to_agent(std::uint16_t agent_port, std::size_t calls, std::size_t window) {
  // Preallocated, and every index is claimed by exactly one worker, so workers write their own
  // slots without a lock.
  std::vector<double> latencies(calls);
  std::atomic<std::size_t> next{0};
  const std::string url = "http://127.0.0.1:" + std::to_string(agent_port) + "/v1/tools/execute";
  auto worker = [&]() -> Task<void> {
    // next++ is an atomic fetch-and-add: each worker takes the next unclaimed index until all
    // calls are taken.
    for (std::size_t index = next++; index < calls; index = next++) {
      json frame = json::parse(call_frame(index));
      http::Request post;
      post.method = "POST";
      post.url = url;
      post.headers = {{"Content-Type", "application/json"}, {"X-Vardin-Session", "bench-token"},
                      {"X-Vardin-Gateway", "https://gw.test"}};
      // The body is built with the relay's own tool_call_request, and the answer is converted with
      // tool_result_text, so the direct path does the same encoding work as the relay.
      post.body = device_relay::tool_call_request(frame).dump();
      const auto start = Clock::now();
      // The start time precedes the construction of this per-call client, so its cost is inside
      // each latency, as it is for the relay.
      http::Client client;
      auto response = co_await http::fetch(client, std::move(post));
      std::string result = device_relay::tool_result_text(device_relay::result_from_response(frame, response),
                                                          device_relay::request_id_of(frame));
      latencies[index] = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
  };
  const auto start = Clock::now();
  std::vector<std::future<void>> running;
  for (std::size_t i = 0; i < window; ++i) {
    // Spawns window workers on the shared runtime. The futures rethrow any exception from a worker
    // in f.get().
    running.push_back(asio::co_spawn(runtime::io(), worker(), asio::use_future));
  }
  for (auto& f : running) f.get();
  return summarise(std::move(latencies), Clock::now() - start);
}

void print(const char* label, std::size_t window, const Stats& stats) {
  std::printf("%-8s c=%-3zu %10.0f calls/s  median %8.1f us  p99 %8.1f us\n", label, window, stats.calls_per_second,
              stats.median_us, stats.p99_us);
}

}  // namespace

int main(int argc, char** argv) {
  // Ignoring SIGPIPE turns a write to a closed socket into an error code, instead of a signal that
  // would end the program.
  std::signal(SIGPIPE, SIG_IGN);
  const std::size_t calls = argc > 1 ? std::stoul(argv[1]) : 10000;
  runtime::start(argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : 0);
  Agent agent(PELLUM_BINARY_DIR "/sidecar/vardin-agentd");
  if (agent.pid <= 0 || !port_open(agent.port)) {
    std::fprintf(stderr, "cannot start the stand-in agent\n");
    return 1;
  }
  std::printf("%zu echo calls each\n", calls);
  // Both runs at each concurrency use the same agent process. The direct run goes first.
  for (std::size_t window : {1, 64}) {
    Stats direct = straight_to_agent(agent.port, calls, window);
    Stats relayed = through_relay(agent.port, calls, window);
    print("direct", window, direct);
    print("relay", window, relayed);
    // A throughput ratio above 1 means the relay handled more calls per second. Latency ratios
    // above 1 mean the relay was slower, and %+ shows the signed median difference in
    // microseconds.
    std::printf("         relay/direct: throughput %.2fx, median latency %.2fx (%+.0f us), p99 latency %.2fx\n",
                relayed.calls_per_second / direct.calls_per_second, relayed.median_us / direct.median_us,
                relayed.median_us - direct.median_us, relayed.p99_us / direct.p99_us);
  }
  return 0;
}
