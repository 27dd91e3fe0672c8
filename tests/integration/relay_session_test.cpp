// The relay session against a real WebSocket server on loopback: the handshake, tool calls run on
// an agent and answered, pings and pongs, the ways a session ends and the frames it ignores.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "device_relay/relay_connection.h"
#include "device_relay/session_calls.h"
#include "fixtures/deadline.h"
#include "fixtures/http_server.h"
#include "fixtures/log_lines.h"
#include "fixtures/ws_server.h"
#include "support/async.h"
#include "support/descriptor_limit.h"

namespace pellum::device_relay {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpRequest;
using test::HttpResponse;

using test::kDeadline;

// One session run on the runtime, as the relay task runs it.
class Session {
 public:
  // The coroutine receives settings_ by reference, while the other arguments are moved in. The
  // destructor waits for the session to end before that member is destroyed. done_ is set only
  // after run_relay_session returns.
  Session(RelayTarget target, std::string token, std::string device_id, RelaySettings settings)
      : settings_(std::move(settings)), done_(std::make_shared<std::atomic<bool>>(false)) {
    runtime::spawn(
        [](RelayTarget target, std::string token, std::string id, const RelaySettings& settings,
           std::shared_ptr<std::atomic<bool>> done) -> Task<void> {
          co_await run_relay_session(std::move(target), std::move(token), std::move(id), settings);
          done->store(true);
        }(std::move(target), std::move(token), std::move(device_id), settings_, done_),
        "test relay session");
  }
  // Every Session must end within kDeadline. Each test therefore drops or closes its scheduler
  // connection, or lets the session end by itself, before the Session leaves scope.
  ~Session() { EXPECT_TRUE(wait_done(kDeadline)) << "the session did not end"; }

  // Polls the shared flag every 5 ms. Returns false once the limit has passed without the flag
  // being set.
  bool wait_done(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done_->load()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  RelaySettings settings_;
  // Shared with the spawned coroutine, so the flag stays valid for whichever of the two ends last.
  std::shared_ptr<std::atomic<bool>> done_;
};

class RelaySession : public ::testing::Test {
 protected:
  // Pings every 200 ms with a 2 s pong limit. Calls go to the local agent server, and log lines go
  // to the LogLines collector.
  RelaySettings settings() {
    RelaySettings s;
    s.ping_interval = 200ms;
    s.pong_timeout = 2s;
    s.agent_base_url = agent.base_url();
    s.log = log.sink();
    return s;
  }
  // Points at the scheduler with a fixed gateway and leaves the third field empty. The last test
  // sets that field to the scheduler's port.
  RelayTarget target() { return RelayTarget{scheduler.base_url(), "https://gateway.test", std::nullopt}; }

  // A call on a session opened for it (connection `index` of the scheduler) comes back answered.
  void expect_a_call_answered(std::size_t index) {
    // Relies on the agent answering "echo" with content "done", as route_hanging_agent does. index
    // counts the scheduler's connections across the whole test.
    Session session(target(), "tok", "dev-1", settings());
    ASSERT_TRUE(scheduler.wait_for_connection(index, kDeadline));
    scheduler.send_text(index, R"({"type":"tool_execute","request_id":"after","name":"echo"})");
    auto result = scheduler.next_non_ping(index, kDeadline);
    // Dropped before the assertions, so the session ends and the Session destructor does not time
    // out even if an ASSERT returns early.
    scheduler.drop(index);
    ASSERT_TRUE(result);
    EXPECT_EQ(json::parse(*result)["content"], "done") << *result;
  }

  test::WsServer scheduler;
  test::HttpServer agent;
  test::LogLines log;
};

// The space and slash in the device id are percent-encoded in the query, while the log shows the
// id as given. The upgrade carries exactly the six header names listed, and host is the
// scheduler's loopback address and port.
TEST_F(RelaySession, HandshakeCarriesPathQueryAndBearerTokenOnly) {
  Session session(target(), "tok-123", "dev 1/Ab-9", settings());
  auto upgrade = scheduler.wait_for_connection(0, kDeadline);
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->method, "GET");
  EXPECT_EQ(upgrade->target, "/v1/devices/relay?device_id=dev%201%2FAb-9");
  EXPECT_EQ(upgrade->headers["authorization"], "Bearer tok-123");
  std::vector<std::string> names;
  for (const auto& [name, value] : upgrade->headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"authorization", "connection", "host", "sec-websocket-key",
                                             "sec-websocket-version", "upgrade"}));
  EXPECT_EQ(upgrade->headers["host"], "127.0.0.1:" + std::to_string(scheduler.port()));
  ASSERT_TRUE(log.wait_for("[device_relay] connected device=dev 1/Ab-9", kDeadline));
  // A close frame from the scheduler ends the session with a "disconnected" line.
  scheduler.send_close(0);
  EXPECT_TRUE(log.wait_for("[device_relay] disconnected", kDeadline));
}

// The agent receives only arguments, call_id, cwd, name and session_id from the frame, so
// "ignored" and the routing fields are dropped. The token travels in x-vardin-session and the
// gateway in x-vardin-gateway. The result frame is the agent's fields plus request_id and type
// "tool_result", with sorted keys.
TEST_F(RelaySession, ToolCallIsPostedToTheAgentAndItsResultSentBack) {
  agent.route("POST", "/v1/tools/execute", [](const HttpRequest&) {
    return HttpResponse::json(R"({"call_id":"c1","name":"echo","content":"hi","is_error":false,"metadata":{"n":1}})");
  });
  Session session(target(), "tok-123", "dev-1", settings());
  ASSERT_TRUE(scheduler.wait_for_connection(0, kDeadline));
  scheduler.send_text(0, R"({"type":"tool_execute","request_id":"r1","call_id":"c1","name":"echo",)"
                         R"("arguments":{"text":"hi"},"session_id":"s1","cwd":"/w","ignored":true})");
  auto result = scheduler.next_non_ping(0, kDeadline);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, R"({"call_id":"c1","content":"hi","is_error":false,"metadata":{"n":1},"name":"echo",)"
                     R"("request_id":"r1","type":"tool_result"})");

  auto requests = agent.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/tools/execute");
  EXPECT_EQ(requests[0].body,
            R"({"arguments":{"text":"hi"},"call_id":"c1","cwd":"/w","name":"echo","session_id":"s1"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("x-vardin-session"), "tok-123");
  EXPECT_EQ(requests[0].header("x-vardin-gateway"), "https://gateway.test");
  scheduler.drop(0);
}

// An empty gateway leaves out x-vardin-gateway. Missing call fields reach the agent as empty
// strings and an empty arguments object.
TEST_F(RelaySession, EmptyGatewayIsNotSent) {
  agent.route("POST", "/v1/tools/execute", [](const HttpRequest&) { return HttpResponse::json("{}"); });
  Session session(RelayTarget{scheduler.base_url(), "", std::nullopt}, "tok", "dev-1", settings());
  ASSERT_TRUE(scheduler.wait_for_connection(0, kDeadline));
  scheduler.send_text(0, R"({"type":"tool_execute","request_id":"r1"})");
  ASSERT_TRUE(scheduler.next_non_ping(0, kDeadline));
  ASSERT_EQ(agent.requests().size(), 1u);
  EXPECT_FALSE(agent.requests()[0].header("x-vardin-gateway"));
  EXPECT_EQ(agent.requests()[0].body, R"({"arguments":{},"call_id":"","cwd":"","name":"","session_id":""})");
  scheduler.drop(0);
}

struct AgentCase {
  const char* name;
  int status;  // 0: the agent is not listening
  const char* body;
  // The exact tool_result frame expected back. For status 0 its content is blanked, since the
  // connection error text varies.
  const char* frame;
};

void PrintTo(const AgentCase& c, std::ostream* os) { *os << c.name; }

class AgentAnswers : public RelaySession, public ::testing::WithParamInterface<AgentCase> {};

TEST_P(AgentAnswers, BecomeToolResults) {
  const AgentCase& c = GetParam();
  RelaySettings s = settings();
  if (c.status == 0) {
    // This server is destroyed at the end of the block, so its URL has no listener and the call
    // fails to connect.
    test::HttpServer closed;
    s.agent_base_url = closed.base_url();  // nothing listens there once it is gone
  } else {
    agent.route("POST", "/v1/tools/execute",
                [&c](const HttpRequest&) { return HttpResponse::json(c.body, c.status); });
  }
  Session session(target(), "tok", "dev-1", s);
  ASSERT_TRUE(scheduler.wait_for_connection(0, kDeadline));
  scheduler.send_text(0, R"({"type":"tool_execute","request_id":"r9","call_id":"c9","name":"grep"})");
  auto result = scheduler.next_non_ping(0, kDeadline);
  ASSERT_TRUE(result);
  // Only the "agentd error: " prefix of the content is checked. The content is then blanked, so
  // the rest of the frame can be compared whole.
  if (c.status == 0) {
    auto frame = json::parse(*result);
    EXPECT_TRUE(frame["content"].get<std::string>().starts_with("agentd error: ")) << *result;
    frame["content"] = "";
    EXPECT_EQ(frame.dump(), c.frame);
  } else {
    EXPECT_EQ(*result, c.frame);
  }
  scheduler.drop(0);
}

// Failures give is_error with fixed text, for example "agentd HTTP 500 Internal Server Error" or
// "invalid agentd response". call_id and name come from the agent's answer, not from the call, so
// they are empty when the answer lacks them. A JSON array is not an error and yields empty fields.
// request_id always comes from the call.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentAnswers,
    ::testing::Values(
        AgentCase{"agent_down", 0, "",
                  R"({"call_id":"c9","content":"","is_error":true,"metadata":{},"name":"grep","request_id":"r9","type":"tool_result"})"},
        AgentCase{"status_500", 500, "{}",
                  R"({"call_id":"c9","content":"agentd HTTP 500 Internal Server Error","is_error":true,"metadata":{},"name":"grep","request_id":"r9","type":"tool_result"})"},
        AgentCase{"not_json", 200, "<html>",
                  R"({"call_id":"c9","content":"invalid agentd response","is_error":true,"metadata":{},"name":"grep","request_id":"r9","type":"tool_result"})"},
        AgentCase{"only_content", 200, R"({"content":"done"})",
                  R"({"call_id":"","content":"done","is_error":false,"metadata":{},"name":"","request_id":"r9","type":"tool_result"})"},
        AgentCase{"array", 200, R"([1,2,3])",
                  R"({"call_id":"","content":"","is_error":false,"metadata":{},"name":"","request_id":"r9","type":"tool_result"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelaySession, ResultsGoBackInTheOrderTheCallsFinish) {
  agent.route("POST", "/v1/tools/execute", [](const HttpRequest& request) {
    auto call = json::parse(request.body);
    HttpResponse response = HttpResponse::json(json{{"call_id", call["call_id"]}, {"content", "ok"}}.dump());
    // The 500 ms delay on "slow" makes "fast", sent second, come back first. Results go out as
    // each call finishes, not in the order the calls arrived.
    if (call["call_id"] == "slow") response.delay = 500ms;
    return response;
  });
  Session session(target(), "tok", "dev-1", settings());
  ASSERT_TRUE(scheduler.wait_for_connection(0, kDeadline));
  scheduler.send_text(0, R"({"type":"tool_execute","request_id":"1","call_id":"slow"})");
  scheduler.send_text(0, R"({"type":"tool_execute","request_id":"2","call_id":"fast"})");
  auto first = scheduler.next_non_ping(0, kDeadline);
  auto second = scheduler.next_non_ping(0, kDeadline);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(json::parse(*first)["call_id"], "fast");
  EXPECT_EQ(json::parse(*second)["call_id"], "slow");
  scheduler.drop(0);
}

// The soft descriptor limit for one test, put back afterwards.
class SoftDescriptorLimit {
 public:
  // Lowers only the soft limit and keeps the previous pair for the destructor to restore.
  explicit SoftDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  // The hard limit as read at construction.
  rlim_t hard() const { return saved_.rlim_max; }

 private:
  rlimit saved_{};
};

TEST_F(RelaySession, ABurstOfCallsIsAllAnsweredUnderTheCommonSoftDescriptorLimit) {
  constexpr std::size_t CALLS = 1000;
  // A connection per call on the shell's side and one per call on the agent's, here in one process.
  SoftDescriptorLimit common(1024);
  // The test is skipped unless the hard limit allows at least 4 descriptors per call.
  if (common.hard() < 4 * CALLS) GTEST_SKIP() << "the hard descriptor limit is only " << common.hard();
  // What the shell does first thing at start.
  auto raised = raise_descriptor_limit();
  ASSERT_TRUE(raised) << raised.error();
  // raise_descriptor_limit must lift the soft limit to exactly the hard one.
  EXPECT_EQ(*raised, common.hard());

  agent.route("POST", "/v1/tools/execute", [](const HttpRequest& request) {
    return HttpResponse::json(json{{"call_id", json::parse(request.body)["call_id"]}, {"content", "done"}}.dump());
  });
  // Every call stays open until the last has arrived: all of them hold their descriptors at once.
  agent.hold_answers_until(CALLS, 60s);
  // Pings still go out every 200 ms, but a pong comes back behind the rest of the burst, read as
  // slowly as the shell reads the calls before it: the shell's own pong limit holds here.
  RelaySettings s = settings();
  // The default pong limit replaces the fixture's 2 s one.
  s.pong_timeout = RelaySettings{}.pong_timeout;
  Session session(target(), "tok", "dev-1", s);
  ASSERT_TRUE(scheduler.wait_for_connection(0, kDeadline));
  for (std::size_t i = 0; i < CALLS; ++i) {
    scheduler.send_text(0, json{{"type", "tool_execute"}, {"request_id", std::to_string(i)},
                                {"call_id", "c" + std::to_string(i)}, {"name", "echo"}}.dump());
  }
  // A set of request ids catches duplicates: only 1000 distinct ids reach size 1000. The call_id
  // check also pairs every answer with its own call.
  std::set<std::string> answered;
  for (std::size_t i = 0; i < CALLS; ++i) {
    // Answers begin only once all 1000 calls have reached the agent, so each read may wait up to
    // 60 s.
    auto result = scheduler.next_non_ping(0, 60s);
    ASSERT_TRUE(result) << answered.size() << " answered";
    auto frame = json::parse(*result);
    ASSERT_EQ(frame["content"], "done") << *result;
    EXPECT_EQ(frame["call_id"], "c" + frame["request_id"].get<std::string>());
    answered.insert(frame["request_id"].get<std::string>());
  }
  EXPECT_EQ(answered.size(), CALLS);
  scheduler.drop(0);
}

TEST_F(RelaySession, MalformedFramesAreIgnoredAndTheSessionGoesOn) {
  agent.route("POST", "/v1/tools/execute", [](const HttpRequest&) { return HttpResponse::json(R"({"content":"x"})"); });
  Session session(target(), "tok", "dev-1", settings());
  ASSERT_TRUE(scheduler.wait_for_connection(0, kDeadline));
  // Each frame here is dropped without closing the connection: non-JSON, trailing text, a
  // non-object, a type that is a number, null or missing, an unknown type, an empty frame and a
  // bare string.
  for (const char* frame : {"not json", R"({"type":"pong"} x)", "[1,2]", R"({"type":5})", R"({"type":null})",
                            R"({"no_type":1})", R"({"type":"unknown"})", "", "\"tool_execute\""}) {
    scheduler.send_text(0, frame);
  }
  scheduler.send_ping(0);
  // A numeric request_id is not taken over. The result carries "" instead, while the call still
  // runs.
  scheduler.send_text(0, R"({"type":"tool_execute","request_id":7,"call_id":"c"})");
  auto result = scheduler.next_non_ping(0, kDeadline);
  ASSERT_TRUE(result);
  EXPECT_EQ(json::parse(*result)["request_id"], "");
  // One connection and no "disconnected" line show the session never restarted.
  EXPECT_EQ(scheduler.connection_count(), 1u);
  EXPECT_EQ(log.count("[device_relay] disconnected"), 0u);
  scheduler.drop(0);
}

TEST_F(RelaySession, PingsGoOutAfterOnePeriodAndPongsKeepTheSessionAlive) {
  RelaySettings s = settings();
  // With 100 ms pings and a 350 ms limit, eight pings span well past the limit. Only answered
  // pongs keep the session open, and each ping is exactly {"type":"ping"}.
  s.ping_interval = 100ms;
  s.pong_timeout = 350ms;
  Session session(target(), "tok", "dev-1", s);
  ASSERT_TRUE(scheduler.wait_for_connection(0, kDeadline));
  // Answered pings keep it going well past the pong limit.
  for (int i = 0; i < 8; ++i) {
    auto frame = scheduler.next_frame(0, kDeadline);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, R"({"type":"ping"})");
  }
  EXPECT_EQ(log.count("[device_relay] disconnected"), 0u);
  scheduler.drop(0);
}

TEST_F(RelaySession, NoPongEndsTheSession) {
  // With pongs off, the session gives up after 1000 ms. The log prints that limit in whole
  // seconds, then the session disconnects and closes its side.
  scheduler.set_answer_pings(false);
  RelaySettings s = settings();
  s.ping_interval = 100ms;
  s.pong_timeout = 1000ms;
  Session session(target(), "tok", "dev-1", s);
  ASSERT_TRUE(log.wait_for("[device_relay] no pong for 1s — reconnecting", kDeadline));
  EXPECT_TRUE(log.wait_for("[device_relay] disconnected", kDeadline));
  EXPECT_TRUE(scheduler.wait_closed(0, kDeadline));
  EXPECT_GE(scheduler.connection_count(), 1u);
}

TEST_F(RelaySession, EndOfStreamEndsTheSession) {
  Session session(target(), "tok", "dev-1", settings());
  ASSERT_TRUE(log.wait_for("[device_relay] connected", kDeadline));
  // A drop without a close frame: end of stream alone ends the session and completes its task.
  scheduler.drop(0);
  EXPECT_TRUE(log.wait_for("[device_relay] disconnected", kDeadline));
  EXPECT_TRUE(session.wait_done(kDeadline));
}

TEST_F(RelaySession, ResultOfACallStillRunningWhenTheSessionEndsIsDropped) {
  // The 300 ms delay lets the session end after the request reached the agent but before the
  // answer, which then has no connection to go on.
  agent.route("POST", "/v1/tools/execute", [](const HttpRequest&) {
    HttpResponse response = HttpResponse::json(R"({"content":"late"})");
    response.delay = 300ms;
    return response;
  });
  {
    Session session(target(), "tok", "dev-1", settings());
    ASSERT_TRUE(scheduler.wait_for_connection(0, kDeadline));
    scheduler.send_text(0, R"({"type":"tool_execute","request_id":"r"})");
    ASSERT_TRUE(agent.wait_for_requests(1, kDeadline));
    scheduler.drop(0);
    ASSERT_TRUE(session.wait_done(kDeadline));
  }
  // The answer arrives after the session: nothing to send it on, and nothing breaks.
  Session next(target(), "tok", "dev-1", settings());
  // Index 1 is the new session's connection. Its own call must still be answered.
  ASSERT_TRUE(scheduler.wait_for_connection(1, kDeadline));
  scheduler.send_text(1, R"({"type":"tool_execute","request_id":"second"})");
  auto result = scheduler.next_non_ping(1, kDeadline);
  ASSERT_TRUE(result);
  EXPECT_EQ(json::parse(*result)["request_id"], "second");
  scheduler.drop(1);
}

// An agent that takes calls of the tool "hang" and never answers them; it answers the others.
void route_hanging_agent(test::HttpServer& agent) {
  // never_answer keeps the agent connection of every "hang" call open. Other calls are answered
  // with their call_id and "done".
  agent.route("POST", "/v1/tools/execute", [](const HttpRequest& request) {
    auto call = json::parse(request.body);
    if (call["name"] == "hang") return HttpResponse{.mode = HttpResponse::Mode::never_answer};
    return HttpResponse::json(json{{"call_id", call["call_id"]}, {"content", "done"}}.dump());
  });
}

// A call of "hang" with request_id i and no other fields.
std::string hanging_call(std::size_t i) {
  return json{{"type", "tool_execute"}, {"request_id", std::to_string(i)}, {"name", "hang"}}.dump();
}

// Runs `fn` on the thread of the relay sessions, where their calls live, and waits for it.
template <class Fn>
void on_session_thread(Fn fn) {
  // Posts fn to the single-thread io context and blocks until it has run, so captures by reference
  // stay valid. Calling this from that thread itself would wait forever.
  std::promise<void> ran;
  asio::post(runtime::single_thread_io(), [&] {
    fn();
    ran.set_value();
  });
  ran.get_future().wait();
}

TEST(SessionCalls, CallsAbandonedBeforeTheyBeganNeverReachTheAgent) {
  test::HttpServer agent;
  route_hanging_agent(agent);
  std::promise<void> answered;
  // The callback fulfils the promise when the queue receives a result. Only the echo call produces
  // one here.
  auto queue = std::make_shared<OutgoingQueue>([&answered] { answered.set_value(); });
  auto call = [&](const char* name) {
    return ToolCall{tool_call_request(json{{"name", name}}), "r", "tok", "", queue, agent.base_url()};
  };
  std::optional<SessionCalls> ended, live;
  // All in one go, before any of the calls has had its turn on the thread.
  on_session_thread([&] {
    ended.emplace(runtime::single_thread_io().get_executor());
    ended->start(call("hang"));
    ended->abandon_all();
    ended->start(call("hang"));
    live.emplace(runtime::single_thread_io().get_executor());
    live->start(call("echo"));
  });
  ASSERT_EQ(answered.get_future().wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(json::parse(queue->try_receive().value())["content"], "done");
  // A call that went out all the same would still be connected once the live one is answered.
  EXPECT_TRUE(agent.wait_for_open_connections(0, kDeadline)) << agent.open_connections() << " still open";
  EXPECT_EQ(agent.request_count(), 1u);
  // The SessionCalls are destroyed on the same thread that made them.
  on_session_thread([&] {
    ended.reset();
    live.reset();
  });
}

// Each of three rounds leaves 20 hanging calls with the agent. Ending the session must close all
// of them. wait_for_requests counts requests across rounds, hence (round + 1) * HUNG. A fourth
// connection, index 3, must still get its call answered.
TEST_F(RelaySession, CallsStillWaitingWhenTheSessionEndsAreAbandoned) {
  constexpr std::size_t HUNG = 20;
  route_hanging_agent(agent);
  // A backend that keeps reconnecting, each session leaving calls with an agent that never answers.
  for (std::size_t round = 0; round < 3; ++round) {
    Session session(target(), "tok", "dev-1", settings());
    ASSERT_TRUE(scheduler.wait_for_connection(round, kDeadline));
    for (std::size_t i = 0; i < HUNG; ++i) scheduler.send_text(round, hanging_call(i));
    ASSERT_TRUE(agent.wait_for_requests((round + 1) * HUNG, kDeadline));
    EXPECT_EQ(agent.open_connections(), HUNG);
    scheduler.send_close(round);
    ASSERT_TRUE(session.wait_done(kDeadline));
    // The agent sees every connection of the session's calls closed.
    ASSERT_TRUE(agent.wait_for_open_connections(0, kDeadline)) << agent.open_connections() << " still open";
  }
  expect_a_call_answered(3);
}

TEST_F(RelaySession, CallsArrivingJustBeforeTheSessionsEndDoNotStayWithTheAgent) {
  route_hanging_agent(agent);
  {
    Session session(target(), "tok", "dev-1", settings());
    ASSERT_TRUE(scheduler.wait_for_connection(0, kDeadline));
    // Read in one go with the close behind them: some calls begin only after the session ended.
    for (std::size_t i = 0; i < 40; ++i) scheduler.send_text(0, hanging_call(i));
    scheduler.send_close(0);
    ASSERT_TRUE(session.wait_done(kDeadline));
  }
  // A call that went out after its session had ended would still be connected after this.
  expect_a_call_answered(1);
  EXPECT_TRUE(agent.wait_for_open_connections(0, kDeadline)) << agent.open_connections() << " still open";
}

// The 3 s answer spans many 200 ms pings. Neither the pong limit nor anything else cuts a call
// while its session lives.
TEST_F(RelaySession, ACallOfALiveSessionTakesAsLongAsTheAgentNeeds) {
  agent.route("POST", "/v1/tools/execute", [](const HttpRequest&) {
    HttpResponse response = HttpResponse::json(R"({"content":"finally"})");
    response.delay = 3s;  // many pings and pongs meanwhile
    return response;
  });
  Session session(target(), "tok", "dev-1", settings());
  ASSERT_TRUE(scheduler.wait_for_connection(0, kDeadline));
  scheduler.send_text(0, R"({"type":"tool_execute","request_id":"slow"})");
  auto result = scheduler.next_non_ping(0, kDeadline);
  ASSERT_TRUE(result);
  EXPECT_EQ(json::parse(*result)["content"], "finally") << *result;
  scheduler.drop(0);
}

struct RefusalCase {
  const char* name;
  // A bad URL or a refused port is given here, otherwise the scheduler is used.
  std::string base;  // "" for the scheduler's own address
  std::string token;
  // Expected prefix of the single log line.
  const char* line;
  // Non-zero makes the scheduler decline the upgrade with this HTTP status.
  int reject_status = 0;
  // Leaves the handshake unanswered, so the handshake limit applies.
  bool never_upgrade = false;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public RelaySession, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, LogOneLineAndEndWithoutDisconnected) {
  const RefusalCase& c = GetParam();
  scheduler.set_reject_status(c.reject_status);
  scheduler.set_never_upgrade(c.never_upgrade);
  RelaySettings s = settings();
  // The 300 ms handshake limit keeps the never_upgrades case short.
  s.connection.handshake_timeout = 300ms;
  std::string base = c.base.empty() ? scheduler.base_url() : c.base;
  {
    Session session(RelayTarget{base, "", std::nullopt}, c.token, "dev-1", s);
    ASSERT_TRUE(session.wait_done(kDeadline));
  }
  auto lines = log.lines();
  // Exactly one line, so neither "connected" nor "disconnected" was logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
  // The token containing a newline must not show up in the log line.
  EXPECT_EQ(lines[0].find("se\ncret"), std::string::npos);
}

// The cases are: a leading space that makes the URL unusable, a newline that makes the token an
// invalid header value, a loopback port 1 expected to refuse, a 401 from the scheduler, and an
// upgrade never answered.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        RefusalCase{"bad_url", " https://x.test", "tok", "[device_relay] bad ws url: "},
        RefusalCase{"bad_token", "", "se\ncret", "[device_relay] bad authorization header: invalid header value"},
        RefusalCase{"refused", "http://127.0.0.1:1", "tok", "[device_relay] connect failed: "},
        RefusalCase{"rejected", "", "tok", "[device_relay] connect failed: handshake declined: HTTP 401 Unauthorized", 401},
        RefusalCase{"never_upgrades", "", "tok", "[device_relay] connect failed: connection timed out", 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelaySession, DevelopmentRelayHeldByAnotherUserIsNotConnected) {
  RelaySettings s = settings();
  // With the third target field set to the scheduler's port and owns_listener reporting false, the
  // session ends without connecting.
  s.owns_listener = [](std::uint16_t) { return false; };
  {
    Session session(RelayTarget{scheduler.base_url(), "", scheduler.port()}, "tok", "dev-1", s);
    ASSERT_TRUE(session.wait_done(kDeadline));
  }
  // The session has already ended, so the line must be present at once, with a limit of 0 ms. The
  // scheduler saw no connection.
  EXPECT_TRUE(log.wait_for("[device_relay] connect failed: the listener on 127.0.0.1:", 0ms));
  EXPECT_EQ(scheduler.connection_count(), 0u);
}

}  // namespace
}  // namespace pellum::device_relay
