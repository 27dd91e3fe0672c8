// The HTTP client against small loopback servers: what the server sees, what the caller gets,
// failures as texts, connection caching per client, many requests at once.
#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "fixtures/files.h"
#include "fixtures/hostile_peers.h"
#include "fixtures/http_server.h"
#include "fixtures/temp_home.h"
#include "support/async.h"
#include "support/http.h"
#include "support/http_async.h"

namespace pellum::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// The loopback peers must be reached directly, whatever proxy the machine is set up with.

struct Seen {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (beast::iequals(n, name)) return v;
    return std::nullopt;
  }
};

using Reply = bhttp::response<bhttp::string_body>;
// Returns the reply to a request, or none to leave the request unanswered.
using Handler = std::function<std::optional<Reply>(const Seen&)>;

// A keep-alive HTTP/1.1 server on a free loopback port, run by a thread of its own. It records
// every connection and request so tests can check what reached the wire.
class TestHttpPeer {
 public:
  explicit TestHttpPeer(Handler handler) : handler_(std::move(handler)) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TestHttpPeer() {
    io_.stop();
    thread_.join();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }
  int connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  std::vector<Seen> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void wait_for_requests(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return requests_.size() >= count; });
  }
  // Waits until `count` connections have been closed by the client.
  void wait_for_hang_ups(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return hang_ups_ >= count; });
  }

 private:
  Task<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      {
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  Task<void> serve(tcp::socket socket) {
    co_await exchange(socket);
    {
      std::lock_guard lock(mutex_);
      ++hang_ups_;
    }
    changed_.notify_all();
  }

  Task<void> exchange(tcp::socket& socket) {
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(boost::none);
      auto [ec, n] = co_await bhttp::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto request = parser.release();
      Seen seen{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
      for (const auto& field : request) seen.headers.emplace_back(field.name_string(), field.value());
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(seen);
      }
      changed_.notify_all();
      auto reply = handler_(seen);
      if (!reply) {
        // Hold the connection open without answering until the client goes away.
        char byte;
        co_await socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      reply->version(11);
      reply->keep_alive(request.keep_alive());
      reply->prepare_payload();
      auto [wec, wn] = co_await bhttp::async_write(socket, *reply, asio::as_tuple(asio::use_awaitable));
      if (wec || !reply->keep_alive()) co_return;
    }
  }

  Handler handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int connections_ = 0;
  int hang_ups_ = 0;
  std::vector<Seen> requests_;
};

Reply reply(int status, std::string body = {}, Headers headers = {}) {
  Reply r{static_cast<bhttp::status>(status), 11};
  r.body() = std::move(body);
  for (const auto& [n, v] : headers) r.set(n, v);
  return r;
}

// Sends through the callback API and waits for the result on this (non-runtime) thread.
Result send_and_wait(Client& client, Request request) {
  std::promise<Result> done;
  auto future = done.get_future();
  client.send(std::move(request), [&done](Result r) { done.set_value(std::move(r)); });
  return future.get();
}

Request get(std::string url) { return Request{.url = std::move(url)}; }

TEST(HttpClient, GetSendsItsHeadersAndReturnsStatusHeadersAndBody) {
  TestHttpPeer peer([](const Seen&) { return reply(200, "hello", {{"X-Reply", "yes"}}); });
  Client client;
  auto request = get(peer.url("/path?q=1"));
  request.headers = {{"X-Vardin-Session", "tok"}, {"X-Empty", ""}};
  auto result = send_and_wait(client, request);

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->reason, "OK");
  EXPECT_EQ(result->body, "hello");
  EXPECT_EQ(result->header("x-reply"), "yes");
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/path?q=1");
  EXPECT_EQ(seen[0].header("X-Vardin-Session"), "tok");
  EXPECT_EQ(seen[0].header("X-Empty"), "");
  EXPECT_EQ(seen[0].body, "");
}

TEST(HttpClient, LoopbackPeersAreReachedDirectlyWhateverProxyIsConfigured) {
  struct Case {
    std::string host;  // in place of 127.0.0.1 in the agent's URL
    bool direct;
  };
  TestHttpPeer proxy([](const Seen&) { return reply(502, "proxied"); });
  TestHttpPeer agent([](const Seen&) { return reply(200, "direct"); });
  const std::string proxy_url = proxy.url("");
  const std::string agent_url = agent.url("/v1/tools/execute");
  setenv("http_proxy", proxy_url.c_str(), 1);
  setenv("no_proxy", "", 1);
  for (const auto& c : std::vector<Case>{
           {"127.0.0.1", true},
           {"127.1", true},  // the same address, another spelling
           {"localhost", true},
           {"LOCALHOST", true},
           // A name that merely begins like a loopback address is anybody's: it goes by the proxy.
           {"127.0.0.1.invalid", false},
           {"localhost.invalid", false},
       }) {
    SCOPED_TRACE(c.host);
    const std::size_t proxied_before = proxy.requests().size();
    std::string target = agent_url;
    target.replace(target.find("127.0.0.1"), 9, c.host);
    Client client;
    auto result = send_and_wait(client, get(target));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->body, c.direct ? "direct" : "proxied");
    EXPECT_EQ(proxy.requests().size(), proxied_before + (c.direct ? 0 : 1));
  }
  unsetenv("http_proxy");
  setenv("no_proxy", "127.0.0.1,localhost", 1);
}

TEST(HttpClient, PostSendsItsBodyAtOnceWithOnlyTheGivenContentType) {
  struct Case { Headers headers; std::optional<std::string> content_type; std::string body; };
  const std::string call = R"({"call_id":"c1","name":"echo"})";
  for (const auto& c : std::vector<Case>{
           {{{"Content-Type", "application/json"}, {"X-Vardin-Gateway", "wss://gw.example"}}, "application/json", call},
           {{}, std::nullopt, call},  // curl's form type would otherwise be claimed
           // Large enough that curl would otherwise ask for "100 Continue" first.
           {{{"Content-Type", "text/plain"}}, "text/plain", std::string(2'000'000, 'x')},
       }) {
    TestHttpPeer peer([](const Seen& s) { return reply(201, "got " + s.body); });
    Client client;
    Request request{.method = "POST", .url = peer.url("/v1/tools/execute"), .headers = c.headers, .body = c.body};
    auto result = send_and_wait(client, request);

    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->status, 201);
    EXPECT_EQ(result->body, "got " + c.body);
    auto seen = peer.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, request.body);
    EXPECT_EQ(seen.header("Content-Type"), c.content_type);
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(seen.header(name), value);
  }
}

TEST(HttpClient, OtherMethodsReachTheServerAsGiven) {
  TestHttpPeer peer([](const Seen& s) { return reply(200, s.method + ":" + s.body); });
  Client client;
  struct Case { std::string method, body, expected; };
  for (const auto& c : std::vector<Case>{
           {"PUT", "x", "PUT:x"}, {"DELETE", "", "DELETE:"}, {"PATCH", "p", "PATCH:p"}, {"HEAD", "", ""}}) {
    auto result = send_and_wait(client, {.method = c.method, .url = peer.url("/m"), .body = c.body});
    ASSERT_TRUE(result.has_value()) << c.method << ": " << result.error();
    EXPECT_EQ(result->body, c.expected) << c.method;
  }
}

TEST(HttpClient, AnyStatusIsAResponseWithTheStandardReasonPhrase) {
  // The server's own phrase is deliberately odd: the client reports the standard one.
  TestHttpPeer peer([](const Seen& s) {
    auto r = reply(std::stoi(s.target.substr(1)), "body of " + s.target);
    r.reason("Whatever");
    return r;
  });
  Client client;
  struct Case { int status; std::string reason; };
  for (const auto& c : std::vector<Case>{
           {404, "Not Found"}, {500, "Internal Server Error"}, {418, "I'm a teapot"}, {599, ""}, {299, ""}}) {
    auto result = send_and_wait(client, get(peer.url("/" + std::to_string(c.status))));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->reason, c.reason);
    EXPECT_EQ(result->body, "body of /" + std::to_string(c.status));
  }
}

TEST(HttpClient, ServerThatNeverAnswersFailsWithATimeOut) {
  TestHttpPeer peer([](const Seen&) { return std::nullopt; });
  Client client;
  auto request = get(peer.url("/slow"));
  request.timeout = std::chrono::milliseconds(300);
  auto result = send_and_wait(client, request);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "error sending request for url (" + peer.url("/slow") + "): operation timed out");
}

uint16_t unused_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

TEST(HttpClient, TransportFailuresAreOneLineTexts) {
  auto refused = "http://127.0.0.1:" + std::to_string(unused_port()) + "/health";
  struct Case { std::string url, error; };
  for (const auto& c : std::vector<Case>{
           {refused, "error sending request for url (" + refused + "): connection refused"},
           {"http://", "error sending request for url (http://): invalid URL"},
           {"file:///etc/passwd", "error sending request for url (file:///etc/passwd): unsupported URL scheme"},
           {"http://user:secret@127.0.0.1:" + refused.substr(17),
            "error sending request for url (" + refused + "): connection refused"},
       }) {
    Client client;
    auto result = send_and_wait(client, get(c.url));
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(HttpClient, HeaderWithLineBreakIsRefusedBeforeAnythingIsSent) {
  TestHttpPeer peer([](const Seen&) { return reply(200, "ok"); });
  for (const auto& value : {"tok\r\nX-Injected: 1", "tok\n", "tok\x7f", "\r"}) {
    Client client;
    auto request = get(peer.url("/v1/tools/execute"));
    request.headers = {{"X-Vardin-Session", value}};
    auto result = send_and_wait(client, request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "invalid header value for X-Vardin-Session");
  }
  // A request that is sent shows that the refused ones never reached the server.
  Client client;
  ASSERT_TRUE(send_and_wait(client, get(peer.url("/after"))).has_value());
  EXPECT_EQ(peer.connections(), 1);
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].target, "/after");
}

TEST(HttpClient, OneClientReusesItsConnectionAndTwoClientsDoNotShare) {
  TestHttpPeer peer([](const Seen&) { return reply(200, "ok"); });
  {
    Client client;
    ASSERT_TRUE(send_and_wait(client, get(peer.url("/1"))).has_value());
    ASSERT_TRUE(send_and_wait(client, get(peer.url("/2"))).has_value());
    EXPECT_EQ(peer.connections(), 1);

    Client other;
    ASSERT_TRUE(send_and_wait(other, get(peer.url("/3"))).has_value());
    EXPECT_EQ(peer.connections(), 2);
    ASSERT_TRUE(send_and_wait(client, get(peer.url("/4"))).has_value());
    EXPECT_EQ(peer.connections(), 2);
  }
  Client fresh;
  ASSERT_TRUE(send_and_wait(fresh, get(peer.url("/5"))).has_value());
  EXPECT_EQ(peer.connections(), 3);
}

TEST(HttpClient, DroppedClientEndsItsRequestsInFlightWithAnError) {
  TestHttpPeer peer([](const Seen&) { return std::nullopt; });
  std::vector<std::future<Result>> results;
  {
    Client client;
    for (int i = 0; i < 3; ++i) {
      auto done = std::make_shared<std::promise<Result>>();
      results.push_back(done->get_future());
      client.send(get(peer.url("/hang")), [done](Result r) { done->set_value(std::move(r)); });
    }
    peer.wait_for_requests(3);
  }
  for (auto& result : results) {
    auto r = result.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "error sending request for url (" + peer.url("/hang") + "): the client was closed");
  }
}

TEST(HttpClient, MovedFromClientEndsRequestsWithAnError) {
  Client client;
  Client taken = std::move(client);
  auto result = send_and_wait(client, get("http://127.0.0.1:1/x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "error sending request for url (http://127.0.0.1:1/x): the client was closed");
}

TEST(HttpClient, CompletionMaySendTheNextRequest) {
  TestHttpPeer peer([](const Seen& s) { return reply(200, s.target); });
  Client client;
  std::promise<Result> second;
  client.send(get(peer.url("/first")), [&](Result first) {
    client.send(get(peer.url(first.value().body + "/then")), [&](Result r) { second.set_value(std::move(r)); });
  });
  auto result = second.get_future().get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->body, "/first/then");
}

TEST(HttpClient, AcceptsCompressedReplies) {
  static const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x51\xc8\x48\xcd"
      "\xc9\xc9\x57\x48\x1e\x15\xa0\x54\x00\x00\xad\x7b\x1b\xcf\x54\x01\x00\x00",
      42);
  TestHttpPeer peer([](const Seen& s) {
    if (s.header("Accept-Encoding").value_or("").find("gzip") == std::string::npos) return reply(406);
    return reply(200, gzipped, {{"Content-Encoding", "gzip"}});
  });
  Client client;
  auto result = send_and_wait(client, get(peer.url("/z")));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status, 200);
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "compressed hello ";
  EXPECT_EQ(result->body, expected);
}

TEST(HttpFetch, CancelledAwaitDropsItsRequest) {
  using namespace asio::experimental::awaitable_operators;
  runtime::start();
  asio::steady_timer server_saw_request(runtime::io(), asio::steady_timer::time_point::max());
  TestHttpPeer peer([&](const Seen&) -> std::optional<Reply> {
    asio::post(server_saw_request.get_executor(), [&] { server_saw_request.cancel(); });
    return std::nullopt;
  });
  Client client;
  auto request = get(peer.url("/hang"));
  request.timeout = std::chrono::seconds(30);  // only so that a request left running fails the test
  std::optional<Result> dropped;
  auto winner = runtime::block_on([&]() -> Task<size_t> {
    auto outcome = co_await ([&]() -> Task<void> { dropped = co_await fetch(client, request); }() ||
                             server_saw_request.async_wait(asio::as_tuple(asio::use_awaitable)));
    co_return outcome.index();
  }());
  EXPECT_EQ(winner, 1u);
  ASSERT_TRUE(dropped.has_value());
  ASSERT_FALSE(dropped->has_value());
  EXPECT_EQ(dropped->error(), "error sending request for url (" + peer.url("/hang") + "): the request was cancelled");
  peer.wait_for_hang_ups(1);
  EXPECT_EQ(peer.connections(), 1);
}

TEST(HttpFetch, ResumesOnTheRuntimeWithTheResult) {
  TestHttpPeer peer([](const Seen&) { return reply(404); });
  Client client;
  auto [on_worker, result] = runtime::block_on([&]() -> Task<std::pair<bool, Result>> {
    auto r = co_await fetch(client, get(peer.url("/missing")));
    co_return std::pair{runtime::on_worker(), std::move(r)};
  }());
  EXPECT_TRUE(on_worker);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status, 404);
  EXPECT_EQ(result->reason, "Not Found");
}

TEST(HttpFetch, ManyConcurrentRequestsAllComplete) {
  TestHttpPeer peer([](const Seen& s) { return reply(200, s.target.substr(1)); });
  Client client;
  constexpr int count = 200;
  auto bodies = runtime::block_on([&]() -> Task<std::vector<std::string>> {
    auto executor = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(executor, fetch(client, {}), asio::deferred));
    std::vector<Op> ops;
    for (int i = 0; i < count; ++i)
      ops.push_back(asio::co_spawn(executor, fetch(client, get(peer.url("/" + std::to_string(i)))), asio::deferred));
    auto [order, errors, results] =
        co_await asio::experimental::make_parallel_group(std::move(ops)).async_wait(
            asio::experimental::wait_for_all(), asio::use_awaitable);
    std::vector<std::string> out;
    for (auto& r : results) out.push_back(r ? r->body : "error: " + r.error());
    co_return out;
  }());
  ASSERT_EQ(bodies.size(), size_t(count));
  for (int i = 0; i < count; ++i) EXPECT_EQ(bodies[i], std::to_string(i));
}

// ---- limits against hostile servers ------------------------------------------------------------

using namespace std::chrono_literals;
using test::HttpResponse;
constexpr std::size_t MiB = 1024 * 1024;

std::string body_of(std::size_t size) { return std::string(size, 'x'); }

struct Hostile {
  const char* name;
  std::function<HttpResponse()> reply;  // none: the request goes to a stalled listener instead
  std::function<void(Request&)> limits;
  std::string error;  // "" expects success; a trailing "*" matches a prefix
};
void PrintTo(const Hostile& c, std::ostream* out) { *out << c.name; }

class HostileServer : public testing::TestWithParam<Hostile> {};

TEST_P(HostileServer, EndsInAFailureOfItsOwn) {
  const auto& c = GetParam();
  test::HttpServer server;
  std::optional<test::StalledListener> stalled;
  std::string url;
  if (c.reply) {
    server.route("GET", "/r", c.reply());
    url = server.base_url() + "/r";
  } else {
    stalled.emplace();
    url = stalled->base_url() + "/r";
  }
  auto request = get(url);
  request.timeout = 20s;  // only so that a limit that fails to act ends the test
  c.limits(request);
  Client client;
  auto result = send_and_wait(client, request);

  std::string expected = c.error;
  if (expected.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error();
    return;
  }
  ASSERT_FALSE(result.has_value()) << "status " << result->status << ", " << result->body.size() << " bytes";
  if (auto at = expected.find("URL"); at != std::string::npos) expected.replace(at, 3, url);
  if (expected.ends_with("*"))
    EXPECT_TRUE(result.error().starts_with(expected.substr(0, expected.size() - 1))) << result.error();
  else
    EXPECT_EQ(result.error(), expected);
}

auto cap(std::size_t bytes) {
  return [bytes](Request& r) { r.max_body = bytes; };
}

const std::string cap_of_8_mib = "response body larger than 8388608 bytes";

INSTANTIATE_TEST_SUITE_P(
    Limits, HostileServer,
    testing::Values(
        Hostile{"NineMiBWithItsLength", [] { return HttpResponse{.body = body_of(9 * MiB)}; }, cap(8 * MiB),
                cap_of_8_mib},
        // Refused on the announced length alone: the cut would otherwise be reported.
        Hostile{"LengthOverTheCapThenCut",
                [] { return HttpResponse{.body = body_of(18 * MiB), .mode = HttpResponse::Mode::cut_body}; },
                cap(8 * MiB), cap_of_8_mib},
        Hostile{"GrowingBodyWithoutLength",
                [] { return HttpResponse{.body = body_of(9 * MiB), .chunk_size = 64 * 1024}; }, cap(8 * MiB),
                cap_of_8_mib},
        Hostile{"GzipBomb",
                [] {
                  return HttpResponse{.headers = {{"Content-Encoding", "gzip"}},
                                      .body = test::gzip_of_zeros(64 * MiB)};
                },
                cap(8 * MiB), cap_of_8_mib},
        // A request that names no cap still has one.
        Hostile{"NoCapSetAndABodyGrowingPastSixteenMiB",
                [] { return HttpResponse{.body = body_of(17 * MiB), .chunk_size = 256 * 1024}; }, [](Request&) {},
                "response body larger than 16777216 bytes"},
        Hostile{"NoCapSetAndAGzipBombOfAGibibyte",
                [] {
                  return HttpResponse{.headers = {{"Content-Encoding", "gzip"}},
                                      .body = test::gzip_of_zeros(1024 * MiB)};
                },
                [](Request&) {}, "response body larger than 16777216 bytes"},
        Hostile{"NoCapSetAndSixteenMiB", [] { return HttpResponse{.body = body_of(16 * MiB)}; }, [](Request&) {}, ""},
        Hostile{"BodyOfExactlyTheCap", [] { return HttpResponse{.body = body_of(MiB)}; }, cap(MiB), ""},
        Hostile{"CompressedBodyWithinTheCap",
                [] {
                  return HttpResponse{.headers = {{"Content-Encoding", "gzip"}}, .body = test::gzip_of_zeros(MiB)};
                },
                cap(MiB), ""},
        Hostile{"OneByteOverTheCap", [] { return HttpResponse{.body = body_of(MiB + 1), .chunk_size = 4096}; },
                cap(MiB), "response body larger than 1048576 bytes"},
        Hostile{"AcceptsAndNeverAnswers", [] { return HttpResponse{.mode = HttpResponse::Mode::never_answer}; },
                [](Request& r) {
                  r.connect_timeout = 300ms;  // the connection is up: only the whole limit can end it
                  r.timeout = 800ms;
                },
                "error sending request for url (URL): operation timed out"},
        Hostile{"HandshakeNeverCompletes", nullptr, [](Request& r) { r.connect_timeout = 300ms; },
                "error sending request for url (URL): connect timed out"},
        Hostile{"TrickleBelowTheLowSpeed",
                [] { return HttpResponse{.body = body_of(100), .chunk_size = 1, .chunk_pause = 250ms}; },
                [](Request& r) { r.low_speed = Request::LowSpeed{100, 1s}; },
                "error sending request for url (URL): transfer too slow: under 100 bytes per second for 1 seconds"},
        Hostile{"SteadyBodyAboveTheLowSpeed",
                [] { return HttpResponse{.body = body_of(64 * 1024), .chunk_size = 4096, .chunk_pause = 20ms}; },
                [](Request& r) { r.low_speed = Request::LowSpeed{1024, 1s}; }, ""},
        Hostile{"CutBody", [] { return HttpResponse{.body = body_of(1000), .mode = HttpResponse::Mode::cut_body}; },
                [](Request&) {}, "error sending request for url (URL): transfer closed with 500 bytes remaining*"}),
    [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

// A time-out is told apart by whether the connection was up, which curl measures: a connection
// reused from the client's pool was up from the start, and an https connection is up only once
// its TLS handshake is done.
TEST(HttpClientTimeouts, ARequestOnAReusedConnectionTimesOutAsAnOperation) {
  TestHttpPeer peer([](const Seen& seen) -> std::optional<Reply> {
    if (seen.target == "/first") return reply(200, "one");
    return std::nullopt;
  });
  Client client;
  auto first = send_and_wait(client, get(peer.url("/first")));
  ASSERT_TRUE(first.has_value()) << first.error();
  auto request = get(peer.url("/silent"));
  request.connect_timeout = 300ms;
  request.timeout = 300ms;
  auto second = send_and_wait(client, request);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "error sending request for url (" + peer.url("/silent") + "): operation timed out");
  EXPECT_EQ(peer.connections(), 1);
}

TEST(HttpClientTimeouts, ATlsHandshakeThatNeverEndsIsAConnectTimeOut) {
  // Takes the TCP connection and never says a word of TLS.
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  const std::string url = "https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/r";
  std::vector<tcp::socket> held;
  std::function<void()> accept = [&] {
    acceptor.async_accept([&](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      held.push_back(std::move(socket));
      accept();
    });
  };
  accept();
  std::thread server([&] { io.run(); });

  struct Case {
    const char* name;
    std::function<void(Request&)> limits;
  };
  for (const auto& c : std::vector<Case>{
           {"connect limit", [](Request& r) { r.connect_timeout = 300ms; }},
           {"whole limit", [](Request& r) { r.timeout = 300ms; }},
       }) {
    SCOPED_TRACE(c.name);
    auto request = get(url);
    request.timeout = 20s;  // only so that a limit that fails to act ends the test
    c.limits(request);
    Client client;
    auto result = send_and_wait(client, request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "error sending request for url (" + url + "): connect timed out");
  }
  asio::post(io, [&] {
    acceptor.close();
    held.clear();
  });
  server.join();
}

TEST(HttpClientBody, KeptStatusOfACutBodyCarriesTheReasonAndNoBody) {
  struct Case {
    int status;
    HttpResponse::Mode mode;
    bool keep;
    std::optional<std::string> body_error;  // none: a whole body; "": the request fails
  };
  const Case cases[] = {
      {200, HttpResponse::Mode::cut_body, true, "transfer closed*"},
      {500, HttpResponse::Mode::cut_body, true, "transfer closed*"},
      {200, HttpResponse::Mode::cut_body, false, ""},
      {200, HttpResponse::Mode::answer, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.keep ? " kept" : " not kept"));
    test::HttpServer server;
    server.route("GET", "/r", HttpResponse{.status = c.status, .body = body_of(1000), .mode = c.mode});
    auto request = get(server.base_url() + "/r");
    request.keep_status_on_body_error = c.keep;
    Client client;
    auto result = send_and_wait(client, request);
    if (c.body_error == "") {
      EXPECT_FALSE(result.has_value());
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->status, c.status);
    if (!c.body_error) {
      EXPECT_EQ(result->body_error, std::nullopt);
      EXPECT_EQ(result->body.size(), 1000u);
      continue;
    }
    ASSERT_TRUE(result->body_error.has_value());
    EXPECT_NE(result->body_error->find("transfer closed"), std::string::npos) << *result->body_error;
    EXPECT_EQ(result->body, "");
  }
}

TEST(HttpClientBody, CapOverAKeptStatusIsTheBodyError) {
  test::HttpServer server;
  server.route("GET", "/r", HttpResponse{.status = 502, .body = body_of(2 * MiB)});
  auto request = get(server.base_url() + "/r");
  request.max_body = MiB;
  request.keep_status_on_body_error = true;
  Client client;
  auto result = send_and_wait(client, request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status, 502);
  EXPECT_EQ(result->body_error, "response body larger than 1048576 bytes");
  EXPECT_EQ(result->body, "");
}

// ---- redirects ----------------------------------------------------------------------------------

// A chain /hop/1 → /hop/2 → ... → /hop/N → /end on one server; Location relative or absolute.
void chain(test::HttpServer& server, int hops, bool absolute = false) {
  for (int i = 1; i <= hops; ++i) {
    std::string next = i == hops ? "/end" : "/hop/" + std::to_string(i + 1);
    if (absolute) next = server.base_url() + next;
    server.route("GET", "/hop/" + std::to_string(i), HttpResponse{.status = 302, .headers = {{"Location", next}}});
  }
  server.route("GET", "/end", HttpResponse{.body = "arrived"});
}

TEST(HttpClientRedirects, FollowsUpToTheLimitAndChecksEveryHop) {
  struct Case {
    const char* name;
    int hops;
    int max_redirects;
    std::optional<std::string> refuse;  // the check refuses URLs ending in this
    int status;                         // of the answer; 0: the request fails
    std::string error;
  };
  const Case cases[] = {
      {"not followed by default", 2, 0, std::nullopt, 302, ""},
      {"whole chain within the limit", 3, 3, std::nullopt, 200, ""},
      {"one hop too many", 3, 2, std::nullopt, 0, "too many redirects (more than 2)"},
      {"refused hop", 3, 5, "/hop/3", 0, "refused: /hop/3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpServer server;
    chain(server, c.hops);
    std::vector<std::string> checked;
    auto request = get(server.base_url() + "/hop/1");
    request.max_redirects = c.max_redirects;
    request.redirect_check = [&](const std::string& url) -> std::optional<std::string> {
      checked.push_back(url);
      if (c.refuse && url.ends_with(*c.refuse)) return "refused: " + *c.refuse;
      return std::nullopt;
    };
    Client client;
    auto result = send_and_wait(client, request);

    if (c.status == 0) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->status, c.status);
      if (c.status == 200) {
        EXPECT_EQ(result->body, "arrived");
      }
    }
    // Every hop asked about is absolute; a refused hop is never requested.
    for (const auto& url : checked) EXPECT_TRUE(url.starts_with(server.base_url())) << url;
    for (const auto& seen : server.requests()) EXPECT_NE(seen.target, c.refuse.value_or("-"));
    EXPECT_EQ(checked.empty(), c.max_redirects == 0);
  }
}

TEST(HttpClientRedirects, SeeOtherBecomesAGetAndCredentialsStayWithTheirOrigin) {
  test::HttpServer first;
  test::HttpServer other;  // another port: another origin
  first.route("POST", "/submit", HttpResponse{.status = 303, .headers = {{"Location", "/result"}}});
  first.route("GET", "/result", HttpResponse{.status = 307, .headers = {{"Location", other.base_url() + "/away"}}});
  other.route("GET", "/away", HttpResponse{.body = "done"});
  Request request{.method = "POST",
                  .url = first.base_url() + "/submit",
                  .headers = {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}},
                  .body = "{}"};
  request.max_redirects = 5;
  Client client;
  auto result = send_and_wait(client, request);

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->body, "done");
  auto seen = first.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].header("content-type"), std::nullopt);
  EXPECT_EQ(seen[1].header("authorization"), "Bearer tok");
  auto away = other.requests();
  ASSERT_EQ(away.size(), 1u);
  EXPECT_EQ(away[0].header("authorization"), std::nullopt);
}

// ---- body streamed into a file ------------------------------------------------------------------

TEST(HttpClientBodyFile, WholeBodyLandsInAPrivateFileOfItsOwn) {
  test::TempDir dir("http-body");
  test::HttpServer server;
  const std::string body = body_of(3 * MiB);
  server.route("GET", "/pkg", HttpResponse{.body = body, .chunk_size = 256 * 1024});
  server.route("GET", "/moved", HttpResponse{.status = 301, .headers = {{"Location", "/pkg"}}, .body = "old"});
  auto request = get(server.base_url() + "/moved");
  request.body_file = dir / "pkg.tar.gz";
  request.max_redirects = 1;
  Client client;
  auto result = send_and_wait(client, request);

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "");
  EXPECT_TRUE(test::read_text(dir / "pkg.tar.gz") == body) << "the redirect's own body stays out";
  struct stat st {};
  ASSERT_EQ(::stat((dir / "pkg.tar.gz").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HttpClientBodyFile, FailedRequestLeavesNoFileAndTakesNoExistingOne) {
  test::TempDir dir("http-body");
  test::HttpServer server;
  server.route("GET", "/cut", HttpResponse{.body = body_of(MiB), .mode = HttpResponse::Mode::cut_body});
  server.route("GET", "/big", HttpResponse{.body = body_of(2 * MiB), .chunk_size = 64 * 1024});
  server.route("GET", "/ok", HttpResponse{.body = "fine"});
  Client client;
  for (const char* target : {"/cut", "/big"}) {
    auto request = get(server.base_url() + target);
    request.body_file = dir / "pkg";
    request.max_body = MiB;
    auto result = send_and_wait(client, request);
    EXPECT_FALSE(result.has_value()) << target;
    EXPECT_FALSE(std::filesystem::exists(dir / "pkg")) << target;
  }

  test::write_text(dir / "taken", "mine");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  for (const char* name : {"taken", "link"}) {
    auto request = get(server.base_url() + "/ok");
    request.body_file = dir / name;
    auto result = send_and_wait(client, request);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error(), "could not create " + (dir / name).string() + ": file exists");
  }
  EXPECT_EQ(test::read_text(dir / "taken"), "mine");
  EXPECT_FALSE(std::filesystem::exists(dir / "target"));
  EXPECT_EQ(server.request_count(), 2u) << "nothing is requested without a file to put it in";
}

}  // namespace
}  // namespace pellum::http
