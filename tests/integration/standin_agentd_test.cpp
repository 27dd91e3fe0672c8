// The stand-in agent daemon keeps the contract the shell relies on: the health marker, mode values
// from its environment, tool execution, suggestions, and the ways tests make it misbehave.
#include "fixtures/deadline.h"
#include "fixtures/loopback_fetch.h"
#include "fixtures/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <thread>

#include <unistd.h>

namespace pellum::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Environment = std::vector<std::pair<std::string, std::string>>;

using test::kDeadline;
const std::string kListening = "listening on 127.0.0.1:";

// A daemon on a free port: it is told port 0 and named the port it took in its "listening" line.
struct Standin {
  std::unique_ptr<Process> process;
  std::uint16_t port = 0;
};

std::unique_ptr<Process> launch(Environment extra) {
  Environment environment{{"VARDIN_AGENTD_HOST", "127.0.0.1"}, {"VARDIN_AGENTD_PORT", "0"}};
  environment.insert(environment.end(), extra.begin(), extra.end());
  return std::make_unique<Process>(ProcessOptions{
      .program = PELLUM_BINARY_DIR "/sidecar/vardin-agentd",
      .environment = std::move(environment),
      .unset = {"VARDIN_STANDIN_MODE", "VARDIN_STANDIN_FLAVOR", "VARDIN_STANDIN_REPO_ROOT",
                "VARDIN_STANDIN_MODE_STATUS", "VARDIN_STANDIN_MODE_BODY",
                "VARDIN_STANDIN_CRASH_AFTER_MS", "VARDIN_STANDIN_EXIT_AT_ONCE",
                "VARDIN_STANDIN_HEALTH_DELAY_MS", "VARDIN_STANDIN_HEALTH_NO_MARKER",
                "VARDIN_STANDIN_SUGGESTIONS_FILE"},
  });
}

std::uint16_t listening_port(const std::string& output) {
  auto start = output.find(kListening);
  if (start == std::string::npos) return 0;
  start += kListening.size();
  auto end = output.find('\n', start);
  if (end == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::stoi(output.substr(start, end - start)));
}

// Waits for the prefix, then re-reads the output every 10 ms until the whole line parses, then
// waits until the port accepts connections.
Standin start_standin(Environment extra = {}) {
  Standin standin{launch(std::move(extra))};
  // Seeing the prefix does not mean the port digits after it have been written yet.
  EXPECT_TRUE(standin.process->wait_for_output(kListening, kDeadline)) << standin.process->output();
  // The line is whole once its newline is there.
  auto end = std::chrono::steady_clock::now() + kDeadline;
  // This loop has its own kDeadline, so a line that never ends stops the wait instead of spinning
  // forever.
  while (standin.port == 0 && std::chrono::steady_clock::now() < end) {
    standin.port = listening_port(standin.process->output());
    if (standin.port == 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(standin.port, 0) << standin.process->output();
  EXPECT_TRUE(standin.process->wait_for_port(standin.port, kDeadline));
  return standin;
}

// Builds a POST to the tool endpoint with the call serialised as the body. Content-Type is
// appended after any headers the caller passes.
FetchRequest execute(json call, Environment headers = {}) {
  headers.emplace_back("Content-Type", "application/json");
  return FetchRequest{.method = "POST", .target = "/v1/tools/execute", .headers = std::move(headers),
                      .body = call.dump()};
}

// Each case starts its own daemon. The marker is the text "vardin-agentd" in the body. "marker
// flag off" shows that a value of "0" leaves the marker in place. "still starting" delays health
// by 600000 ms, so it stays 503 for the whole test.
TEST(StandinAgentd, HealthNamesTheServiceOnlyWhenHealthy) {
  struct Case {
    const char* name;
    Environment environment;
    int status;
    bool marker;
  };
  const Case cases[] = {
      {"plain", {}, 200, true},
      {"no marker", {{"VARDIN_STANDIN_HEALTH_NO_MARKER", "1"}}, 200, false},
      {"marker flag off", {{"VARDIN_STANDIN_HEALTH_NO_MARKER", "0"}}, 200, true},
      {"still starting", {{"VARDIN_STANDIN_HEALTH_DELAY_MS", "600000"}}, 503, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto standin = start_standin(c.environment);
    auto reply = fetch(standin.port, "/health");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body.find("vardin-agentd") != std::string::npos, c.marker) << reply.body;
  }
}

// With a 200 ms delay, the loop polls every 20 ms until a 200 arrives or kDeadline passes.
TEST(StandinAgentd, HealthTurnsHealthyOnceTheDelayHasPassed) {
  auto standin = start_standin({{"VARDIN_STANDIN_HEALTH_DELAY_MS", "200"}});
  auto end = std::chrono::steady_clock::now() + kDeadline;
  FetchReply reply;
  do {
    reply = fetch(standin.port, "/health");
    if (reply.status == 200) break;
    // Replies before the switch must be 503 and nothing else.
    EXPECT_EQ(reply.status, 503);
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("vardin-agentd"), std::string::npos);
}

// With no variables set, mode and flavor are both "managed" and the repo root is empty.
// MODE_STATUS changes only the status and keeps the body, except for 204, which has no body.
TEST(StandinAgentd, ModeReportsItsEnvironment) {
  struct Case {
    const char* name;
    Environment environment;
    int status;
    json body;
  };
  const Case cases[] = {
      {"defaults", {}, 200, {{"mode", "managed"}, {"flavor", "managed"}, {"build_repo_root", ""}}},
      {"byok dev build",
       {{"VARDIN_STANDIN_MODE", "byok"}, {"VARDIN_STANDIN_FLAVOR", "dev"},
        {"VARDIN_STANDIN_REPO_ROOT", "/src/vardin"}},
       200,
       {{"mode", "byok"}, {"flavor", "dev"}, {"build_repo_root", "/src/vardin"}}},
      {"no content status", {{"VARDIN_STANDIN_MODE_STATUS", "204"}}, 204, nullptr},
      {"error status keeps the body",
       {{"VARDIN_STANDIN_MODE", "byok"}, {"VARDIN_STANDIN_MODE_STATUS", "500"}},
       500,
       {{"mode", "byok"}, {"flavor", "managed"}, {"build_repo_root", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto standin = start_standin(c.environment);
    auto reply = fetch(standin.port, "/v1/agentd/mode");
    EXPECT_EQ(reply.status, c.status);
    // A null body in the table means the reply must be empty.
    if (c.body.is_null()) {
      EXPECT_EQ(reply.body, "");
    } else {
      EXPECT_EQ(reply.json(), c.body);
    }
  }
}

// MODE_BODY replaces the body text exactly as given, even when it is not JSON, and it works with
// any status.
TEST(StandinAgentd, ModeBodyCanBeAnythingForTestsOfTheDefaults) {
  auto standin = start_standin({{"VARDIN_STANDIN_MODE_BODY", "not json"}, {"VARDIN_STANDIN_MODE_STATUS", "404"}});
  auto reply = fetch(standin.port, "/v1/agentd/mode");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "not json");
}

TEST(StandinAgentd, EchoAnswersWithTheCallAndWhichHeadersCame) {
  struct Case {
    const char* name;
    Environment headers;
    bool session;
    bool gateway;
  };
  const Case cases[] = {
      {"no headers", {}, false, false},
      {"session only", {{"X-Vardin-Session", "session-token-abc"}}, true, false},
      {"both", {{"X-Vardin-Session", "session-token-abc"}, {"X-Vardin-Gateway", "https://gw.example"}}, true, true},
  };
  // One daemon, started with a secret, serves every case.
  auto standin = start_standin({{"VARDIN_AGENTD_SECRET", "local-secret-0123456789"}});
  const json arguments{{"text", "hello"}, {"n", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = fetch(standin.port, execute({{"arguments", arguments}, {"call_id", "call-7"}, {"cwd", "/tmp"},
                                              {"name", "echo"}, {"session_id", "s-1"}},
                                             c.headers));
    ASSERT_EQ(reply.status, 200);
    json result = reply.json();
    EXPECT_EQ(result["call_id"], "call-7");
    EXPECT_EQ(result["name"], "echo");
    EXPECT_EQ(result["is_error"], false);
    // content is a string that holds JSON, so it is parsed before comparing. Key order in the text
    // then does not matter.
    EXPECT_EQ(json::parse(result["content"].get<std::string>()), arguments);
    EXPECT_EQ(result["metadata"]["arguments"], arguments);
    // metadata reports only whether each header was present, never its value.
    EXPECT_EQ(result["metadata"]["has_session_header"], c.session);
    EXPECT_EQ(result["metadata"]["has_gateway_header"], c.gateway);
    // Header values must not be echoed anywhere in the reply.
    EXPECT_EQ(reply.body.find("session-token-abc"), std::string::npos);
    EXPECT_EQ(reply.body.find("gw.example"), std::string::npos);
  }
  // Neither the secret nor a session token ever reaches the daemon's log.
  std::string log = standin.process->output();
  // The request line must still be logged, so the checks below cannot pass just because the log is
  // empty.
  EXPECT_NE(log.find("POST /v1/tools/execute 200"), std::string::npos) << log;
  EXPECT_EQ(log.find("local-secret-0123456789"), std::string::npos) << log;
  EXPECT_EQ(log.find("session-token-abc"), std::string::npos) << log;
}

// The "fail" tool gives a 500 with an error object. An unknown tool is still answered 200, as a
// tool result with is_error set. A body that is not a JSON object gets a 400 error object.
TEST(StandinAgentd, ExecuteAnswersFailuresAsTheShellExpectsThem) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::optional<std::string> content;  // of a tool result; none for a plain error body
  };
  const Case cases[] = {
      {"fail tool", json{{"name", "fail"}, {"call_id", "c"}}.dump(), 500, std::nullopt},
      {"unknown tool", json{{"name", "nope"}, {"call_id", "c"}}.dump(), 200, "unknown tool: nope"},
      {"body not an object", "[1,2]", 400, std::nullopt},
      {"body not json", "{", 400, std::nullopt},
  };
  auto standin = start_standin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No Content-Type is sent here, yet the unknown-tool case still gets its name read, so the
    // daemon parses the body without that header.
    auto reply = fetch(standin.port, FetchRequest{.method = "POST", .target = "/v1/tools/execute", .body = c.body});
    EXPECT_EQ(reply.status, c.status);
    json result = reply.json();
    if (c.content) {
      EXPECT_EQ(result["content"], *c.content);
      EXPECT_EQ(result["is_error"], true);
      EXPECT_EQ(result["call_id"], "c");
    } else {
      EXPECT_TRUE(result.contains("error")) << reply.body;
    }
  }
}

// The 600000 ms sleep is only sent, never awaited. The health check and a 20 ms sleep must still
// be answered while it runs, so requests cannot be handled one at a time.
TEST(StandinAgentd, SleepingToolHoldsUpNoOtherRequest) {
  auto standin = start_standin();
  LoopbackConnection sleeper(standin.port);
  // The sleeper connection stays open until the test ends.
  sleeper.send_only(execute({{"name", "sleep"}, {"call_id", "long"}, {"arguments", {{"ms", 600000}}}}));

  auto health = fetch(standin.port, "/health");
  EXPECT_EQ(health.status, 200);
  auto short_sleep = fetch(standin.port, execute({{"name", "sleep"}, {"call_id", "short"}, {"arguments", {{"ms", 20}}}}));
  ASSERT_EQ(short_sleep.status, 200);
  EXPECT_EQ(short_sleep.json()["content"], "slept 20 ms");
  EXPECT_EQ(short_sleep.json()["call_id"], "short");
}

TEST(StandinAgentd, KeepsTheConnectionAliveAcrossRequests) {
  auto standin = start_standin();
  LoopbackConnection connection(standin.port);
  // One connection carries all four requests. The unknown path must also keep the connection
  // alive.
  for (const char* target : {"/health", "/v1/agentd/mode", "/suggestions/today", "/no/such/path"}) {
    SCOPED_TRACE(target);
    auto reply = connection.send(FetchRequest{.target = target});
    EXPECT_TRUE(reply.keep_alive);
    EXPECT_EQ(reply.status, std::string_view(target) == "/no/such/path" ? 404 : 200);
  }
}

TEST(StandinAgentd, ServesTheSuggestionsFileAsItIsAndRecordsNoticedIds) {
  // The process id in the name keeps parallel runs from sharing the file.
  auto file = std::filesystem::temp_directory_path() / ("pellum-suggestions-" + std::to_string(::getpid()) + ".json");
  // The trailing space shows the file is served byte for byte rather than re-serialised.
  const std::string notices = R"({"notices":[{"id":"n1","title":"Stand-up","start":"2025-03-07T09:30:00Z"}]} )";
  std::ofstream(file) << notices;

  auto without_file = start_standin();
  // With no file configured, the daemon answers an empty notices list.
  EXPECT_EQ(fetch(without_file.port, "/suggestions/today").json(), json({{"notices", json::array()}}));

  auto standin = start_standin({{"VARDIN_STANDIN_SUGGESTIONS_FILE", file.string()}});
  EXPECT_EQ(fetch(standin.port, "/suggestions/today").body, notices);

  auto post = [&](std::string body) {
    return fetch(standin.port, FetchRequest{.method = "POST", .target = "/suggestions/noticed",
                                            .headers = {{"Content-Type", "application/json"}}, .body = body});
  };
  // Each accepted POST body is kept as one batch in arrival order, duplicates included. A
  // non-string id is refused with 400 and not kept, as the GET below shows.
  EXPECT_EQ(post(R"(["n1","n1"])").status, 200);
  EXPECT_EQ(post(R"(["n2"])").status, 200);
  EXPECT_EQ(post(R"([1])").status, 400);
  EXPECT_EQ(fetch(standin.port, "/suggestions/noticed").json(), json::parse(R"([["n1","n1"],["n2"]])"));
  // Each batch is also logged after the word "noticed".
  EXPECT_NE(standin.process->output().find(R"(noticed ["n1","n1"])"), std::string::npos);
  std::filesystem::remove(file);
}

// listened tells whether the failure came before or after the listening line. Only the timed crash
// gets that far. A mode status of 100 is refused at startup.
TEST(StandinAgentd, ExitsWithStatusOneWhenAsked) {
  struct Case {
    const char* name;
    Environment environment;
    bool listened;
  };
  const Case cases[] = {
      {"exit at once", {{"VARDIN_STANDIN_EXIT_AT_ONCE", "1"}}, false},
      {"crash after a while", {{"VARDIN_STANDIN_CRASH_AFTER_MS", "100"}}, true},
      {"unusable port", {{"VARDIN_AGENTD_PORT", "eighty"}}, false},
      {"unusable host", {{"VARDIN_AGENTD_HOST", "not-an-address"}}, false},
      {"unusable mode status", {{"VARDIN_STANDIN_MODE_STATUS", "100"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto process = launch(c.environment);
    EXPECT_EQ(process->wait_exit(kDeadline), 1);
    EXPECT_EQ(process->output().find(kListening) != std::string::npos, c.listened) << process->output();
  }
}

TEST(StandinAgentd, ExitsWithStatusOneWhenThePortIsTaken) {
  auto first = start_standin();
  // The second daemon is handed the first one's port. It must exit with "cannot bind" while the
  // first keeps serving.
  auto second = launch({{"VARDIN_AGENTD_PORT", std::to_string(first.port)}});
  EXPECT_EQ(second->wait_exit(kDeadline), 1);
  EXPECT_NE(second->output().find("cannot bind"), std::string::npos) << second->output();
  EXPECT_EQ(fetch(first.port, "/health").status, 200);
}

TEST(StandinAgentd, StopsCleanlyOnTermAndInterrupt) {
  // Each signal gets a fresh daemon and must end it with status 0.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    auto standin = start_standin();
    // An open idle connection must not keep the daemon from stopping.
    LoopbackConnection idle(standin.port);
    EXPECT_EQ(idle.send(FetchRequest{.target = "/health"}).status, 200);
    standin.process->signal(signal);
    EXPECT_EQ(standin.process->wait_exit(kDeadline), 0);
  }
}

}  // namespace
}  // namespace pellum::test
