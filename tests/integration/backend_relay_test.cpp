// The stand-in backend's relay with the real relay session and the stand-in agent: a call sent
// through the control interface is run by the agent's tools and its result comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device_relay/relay_connection.h"
#include "fixtures/deadline.h"
#include "fixtures/listening_child.h"
#include "fixtures/log_lines.h"
#include "fixtures/loopback_fetch.h"

namespace pellum::device_relay {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::kDeadline;

class BackendRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port of 0 means the child never reported a listening port; its output is attached to
    // explain why.
    ASSERT_NE(backend.port, 0) << backend.process->output();
    ASSERT_NE(agent.port, 0) << agent.process->output();
    // The session calls the agent over loopback. Its log lines are captured so tests can wait for
    // "connected" and "disconnected".
    settings.agent_base_url = "http://127.0.0.1:" + std::to_string(agent.port);
    settings.log = log.sink();
  }

  // The session refers to the settings and the log: it must be over before they go.
  void TearDown() override {
    // A test that never started a session has nothing to wait for.
    if (!started) return;
    // Stopping the backend drops the relay connection, so `run_relay_session` returns. The loop
    // then polls `done` every 5 ms for up to kDeadline, so the fixture's settings and log outlive
    // the session that still refers to them.
    if (backend.process) backend.process->signal(SIGTERM);
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!done->load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(done->load());
  }

  // `base_path` "/scheduler" is the address under the backend base; "" gives the development
  // relay address's form, the relay right under the host.
  void start_session(std::string token, std::string base_path = "/scheduler") {
    // Set before the spawn, so TearDown waits for any session that was started.
    started = true;
    // The coroutine lambda has no captures: its by-value parameters live in its own frame, but
    // `settings` stays a reference to the fixture member. `done` is a shared pointer, so the flag
    // lives as long as either side holds it.
    runtime::spawn(
        [](std::string base, std::string token, const RelaySettings& settings,
           std::shared_ptr<std::atomic<bool>> done) -> Task<void> {
          RelayTarget target{base, "https://gw.test", std::nullopt};
          // "dev-7" is the device id that the tests look for, both in the log and in the backend's
          // device list.
          co_await run_relay_session(std::move(target), std::move(token), "dev-7", settings);
          done->store(true);
        }("http://127.0.0.1:" + std::to_string(backend.port) + base_path, std::move(token), settings, done),
        "test relay session");
  }

  // Reads the devices the backend currently holds a relay for, through its control interface,
  // which sends no token.
  json devices() { return test::fetch(backend.port, "/control/devices").json(); }

  test::ListeningChild backend = test::start_standin_backend("backend-token");
  test::ListeningChild agent = test::start_standin_agentd();
  test::LogLines log;
  RelaySettings settings;
  // Shared with the spawned coroutine, so storing true never touches a freed flag.
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  bool started = false;
};

TEST_F(BackendRelay, ControlCallRunsOnTheAgentAndReturnsItsResult) {
  start_session("backend-token");
  // The log line can come before the backend lists the device, so the list is polled every 10 ms
  // for up to kDeadline.
  ASSERT_TRUE(log.wait_for("[device_relay] connected device=dev-7", kDeadline));
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (devices().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(devices().size(), 1u);
  EXPECT_EQ(devices()[0]["device_id"], "dev-7");

  auto reply = test::fetch(backend.port, test::FetchRequest{
      .method = "POST", .target = "/control/tool_execute?device_id=dev-7",
      .body = R"({"request_id":"r1","call_id":"c1","name":"echo","arguments":{"text":"hi"},"session_id":"s","cwd":"/w"})"});
  ASSERT_EQ(reply.status, 200) << reply.body;
  json result = json::parse(reply.body);
  EXPECT_EQ(result["type"], "tool_result");
  EXPECT_EQ(result["request_id"], "r1");
  EXPECT_EQ(result["call_id"], "c1");
  EXPECT_EQ(result["is_error"], false);
  EXPECT_EQ(result["metadata"]["has_session_header"], true);
  EXPECT_EQ(result["metadata"]["has_gateway_header"], true);
  EXPECT_EQ(result["metadata"]["arguments"], json({{"text", "hi"}}));

  // This call has no device_id, yet it still reaches the agent, because only dev-7 is connected.
  // "fail" makes the agent answer HTTP 500, and that arrives as a 200 tool result whose content
  // names the agent's status.
  auto failing = test::fetch(backend.port, test::FetchRequest{
      .method = "POST", .target = "/control/tool_execute", .body = R"({"call_id":"c2","name":"fail"})"});
  ASSERT_EQ(failing.status, 200);
  EXPECT_EQ(json::parse(failing.body)["content"], "agentd HTTP 500 Internal Server Error");
  // Ending the backend must end the session, which logs its disconnect.
  backend.process->signal(SIGTERM);
  EXPECT_TRUE(log.wait_for("[device_relay] disconnected", kDeadline));
}

// A shell whose agent is of the development flavour dials http://127.0.0.1:8091 itself, so the
// relay is found at /v1/devices/relay as well.
TEST_F(BackendRelay, DevelopmentRelayAddressReachesTheSameRelay) {
  // An empty base path dials the relay directly under the host.
  start_session("backend-token", "");
  ASSERT_TRUE(log.wait_for("[device_relay] connected device=dev-7", kDeadline)) << backend.process->output();
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (devices().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(devices().size(), 1u);
  auto reply = test::fetch(backend.port, test::FetchRequest{
      .method = "POST", .target = "/control/tool_execute", .body = R"({"request_id":"d1","call_id":"c1","name":"echo"})"});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body)["request_id"], "d1");
  EXPECT_EQ(json::parse(reply.body)["is_error"], false);
}

// A session with the wrong token is refused at the handshake with HTTP 401. No device registers,
// so a control call finds nowhere to go and gets 404.
TEST_F(BackendRelay, WrongTokenIsRefusedAtTheHandshake) {
  start_session("other-token");
  ASSERT_TRUE(log.wait_for("[device_relay] connect failed: handshake declined: HTTP 401", kDeadline));
  EXPECT_TRUE(devices().empty());
  auto reply = test::fetch(backend.port, test::FetchRequest{.method = "POST", .target = "/control/tool_execute",
                                                            .body = R"({"name":"echo"})"});
  EXPECT_EQ(reply.status, 404);
}

}  // namespace
}  // namespace pellum::device_relay
