// The agent's whole life on its fixed port with the stand-in daemon: started by setup or found
// answering, the start-up task, crashes and restarts, giving up, a late agent, and the exit.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "agent_supervision/agentd_probe.h"
#include "agent_supervision/startup_task.h"
#include "core/account.h"
#include "fixtures/http_server.h"
#include "fixtures/process.h"
#include "fixtures/shell_env.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class AgentOnItsPort : public testing::Test {
 protected:
  void SetUp() override {
    // A daemon left over from elsewhere would be reused and spoil every case.
    ASSERT_TRUE(test::eventually([] { return !test::port_accepts(8767); }, 10s)) << "port 8767 is busy";
  }
  void TearDown() override {
    standin.reset();
    env.reset();
    EXPECT_TRUE(test::eventually([] { return !test::port_accepts(8767); }, 10s)) << "an agent outlived its test";
  }

  // A stand-in that the test starts itself, as if someone else had.
  void start_foreign_agent(std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("VARDIN_AGENTD_PORT", "8767");
    standin = std::make_unique<test::Process>(test::ProcessOptions{test::standin_agentd().string(), {}, extra, {}, {}});
    ASSERT_TRUE(standin->wait_for_port(8767, 10s));
  }

  test::ShellEnv& shell() { return *env; }
  size_t count(const std::string& event) { return env->events(event).size(); }

  std::unique_ptr<test::ShellEnv> env = std::make_unique<test::ShellEnv>();
  std::unique_ptr<test::Process> standin;
};

TEST_F(AgentOnItsPort, AHealthyAgentStartedByTheShellMakesItReady) {
  ::setenv("VARDIN_AGENTD_BIN", test::standin_agentd().c_str(), 1);
  ASSERT_TRUE(shell().app().start());

  auto pid = shell().held_agent_pid();
  ASSERT_TRUE(pid);
  EXPECT_TRUE(shell().agentd_log().contains("spawned " + test::standin_agentd().string() + " (pid=" +
                                            std::to_string(*pid) + ")\n"));
  ASSERT_TRUE(shell().app().wait_for_event("shell-ready", 1, 20s));
  const desktop::Json expected = shell_info(shell().state()).to_json();
  EXPECT_EQ(shell().events("shell-ready")[0], expected);

  auto answer = shell().app().invoke("wait_shell_ready").get();
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, expected);

  auto tray = shell().app().tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Pellum");
  ASSERT_EQ(tray->menu.size(), 2u);
  EXPECT_EQ(tray->menu[0].id, "open");
  EXPECT_EQ(tray->menu[1].text, "Quit");

  shell().app().click_tray_item("quit");
  ASSERT_TRUE(shell().app().wait_for_exit(10s));
  EXPECT_EQ(shell().app().exit_code(), 0);
  // Killed and reaped at exit: not even a zombie is left.
  EXPECT_TRUE(process_gone(*pid));
  EXPECT_FALSE(shell().held_agent_pid());
}

TEST_F(AgentOnItsPort, AnAgentAlreadyAnsweringIsReusedAndNeverSupervised) {
  start_foreign_agent();
  ASSERT_TRUE(shell().app().start());
  EXPECT_EQ(shell().agentd_log(),
            "agentd already answering on 127.0.0.1:8767 — reusing it, skipping spawn (after changing agentd/ "
            "code, kill it and relaunch: pkill -f 'uvicorn main:app.*8767')\n");
  EXPECT_FALSE(shell().held_agent_pid());
  ASSERT_TRUE(shell().app().wait_for_event("shell-ready", 1, 20s));

  standin.reset();  // the reused agent stops
  // Nothing can be awaited for a supervisor that must stay idle: give it many of its periods.
  EXPECT_FALSE(shell().app().wait_for_event("agentd-crashed", 1, 2s));
  EXPECT_FALSE(shell().agentd_log().contains("agentd exited"));
  shell().app().exit(0);
  ASSERT_TRUE(shell().app().wait_for_exit(10s));
}

TEST_F(AgentOnItsPort, SixExitsOfTheHeldAgentEndInACrashLoop) {
  ::setenv("VARDIN_AGENTD_BIN", test::standin_agentd().c_str(), 1);
  ::setenv("VARDIN_STANDIN_CRASH_AFTER_MS", "300", 1);
  ASSERT_TRUE(shell().app().start());
  ASSERT_TRUE(shell().app().wait_for_event("shell-error", 1, 60s));

  const std::string log = shell().agentd_log();
  for (int n = 1; n <= 5; ++n)
    EXPECT_TRUE(log.contains("agentd restart #" + std::to_string(n) + " ")) << n << "\n" << log;
  EXPECT_FALSE(log.contains("#6"));
  EXPECT_TRUE(log.contains("agentd crashed 6 times — giving up automatic restart\n"));
  EXPECT_EQ(count("agentd-crashed"), 6u);
  for (const auto& payload : shell().events("agentd-crashed")) EXPECT_TRUE(payload.is_null());
  ASSERT_EQ(count("shell-error"), 1u);
  EXPECT_EQ(shell().events("shell-error")[0],
            desktop::Json({{"code", "agentd_crash_loop"}, {"message", "agentd crashed 6 times — giving up automatic restart"}}));
  EXPECT_EQ(**shell().state().startup_error.lock(), "agentd_crash_loop");
  EXPECT_FALSE(shell().state().ready.load());

  auto answer = shell().app().invoke("wait_shell_ready").get();
  EXPECT_EQ(answer.error, "agentd_crash_loop");
}

TEST_F(AgentOnItsPort, AVanishedExecutableIsRetriedUntilTheSupervisorGivesUp) {
  const fsys::path copy = shell().root() / "vardin-agentd";
  fsys::copy_file(test::standin_agentd(), copy);
  ::setenv("VARDIN_AGENTD_BIN", copy.c_str(), 1);
  ::setenv("VARDIN_STANDIN_CRASH_AFTER_MS", "500", 1);
  ASSERT_TRUE(shell().app().start());
  fsys::remove(copy);

  ASSERT_TRUE(shell().app().wait_for_event("shell-error", 1, 60s));
  const std::string not_found = "vardin-agentd not found at " + copy.string();
  const std::string log = shell().agentd_log();
  EXPECT_TRUE(log.contains(not_found + "\nagentd restart attempt #1 failed to spawn: " + not_found + "\n")) << log;
  EXPECT_TRUE(log.contains("agentd restart attempt #5 failed to spawn: " + not_found + "\n")) << log;
  EXPECT_TRUE(log.contains("agentd crashed 6 times — giving up automatic restart\n"));
  EXPECT_EQ(count("agentd-crashed"), 1u);
  EXPECT_EQ(shell().events("shell-error")[0]["code"], "agentd_crash_loop");
}

TEST_F(AgentOnItsPort, AnAgentHealthyOnlyAfterTheFirstWaitGivesTimeoutThenReady) {
  shell().app().run_on_main([&] { start_agentd_startup_task(shell().app()); });
  ASSERT_TRUE(shell().app().wait_for_event("shell-error", 1, 60s));
  EXPECT_EQ(shell().events("shell-error")[0],
            desktop::Json({{"code", "agentd_timeout"}, {"message", "vardin-agentd failed to start on port 8767"}}));
  EXPECT_FALSE(**shell().state().startup_error.lock());

  start_foreign_agent();
  ASSERT_TRUE(shell().app().wait_for_event("shell-ready", 1, 20s));
  EXPECT_TRUE(shell().state().ready.load());
  EXPECT_EQ(count("shell-error"), 1u);
}

TEST_F(AgentOnItsPort, AListenerThatNeverAnswersCostsEachHealthWaitItsSecondsOnly) {
  // Something holds the port and accepts, but never answers a request.
  test::HttpServer silent(8767);
  silent.route("GET", "/health", test::HttpResponse{.mode = test::HttpResponse::Mode::never_answer});
  // The agent the shell starts exits at once; the one it restarts lives but never gets healthy,
  // since the silent listener has the port.
  const std::string ran = (shell().root() / "ran-once").string();
  const fsys::path agent =
      shell().script("agentd", "[ -e '" + ran + "' ] && exec sleep 600\ntouch '" + ran + "'\nexit 1");
  ::setenv("VARDIN_AGENTD_BIN", agent.c_str(), 1);
  ASSERT_TRUE(shell().app().start());

  // The first wait of the start-up task: about 45 s, not 450 attempts of their own time-out each.
  ASSERT_TRUE(shell().app().wait_for_event("shell-error", 1, 50s));
  EXPECT_EQ(shell().events("shell-error")[0]["code"], "agentd_timeout");
  // The restart's wait began a moment after the start-up task's, and has the same bound.
  ASSERT_TRUE(shell().agentd_log_has("agentd exited unexpectedly — attempting restart", 0ms)) << shell().agentd_log();
  EXPECT_TRUE(shell().agentd_log_has("agentd restart #1 did not become healthy in time\n", 5s)) << shell().agentd_log();
  EXPECT_FALSE(shell().state().ready.load());
}

struct ModeCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> standin;
  bool managed;
  bool dev;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class AgentModes : public AgentOnItsPort, public testing::WithParamInterface<ModeCase> {};

TEST_P(AgentModes, ModeAndFlavorAreTakenFromTheAgent) {
  const ModeCase& c = GetParam();
  start_foreign_agent(c.standin);
  runtime::block_on(agentd_startup_task(shell().app()));
  EXPECT_EQ(shell().state().managed.load(), c.managed);
  EXPECT_EQ(shell().state().dev.load(), c.dev);
  EXPECT_EQ(shell().events("shell-ready").at(0)["managed"], c.managed);
  // The local development account appears exactly for the development flavor.
  EXPECT_EQ(load_account(shell().app()), c.dev ? std::string(LOCAL_DEV_SESSION_TOKEN) : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentModes,
    testing::Values(ModeCase{"Managed", {}, true, false},
                    ModeCase{"Byok", {{"VARDIN_STANDIN_MODE", "byok"}}, false, false},
                    ModeCase{"ByokInCapitals", {{"VARDIN_STANDIN_MODE", "BYOK"}}, true, false},
                    ModeCase{"ByokWithStatus500",
                             {{"VARDIN_STANDIN_MODE_STATUS", "500"}, {"VARDIN_STANDIN_MODE_BODY", R"({"mode":"byok"})"}},
                             false, false},
                    ModeCase{"GarbageReply", {{"VARDIN_STANDIN_MODE_BODY", "<html>"}}, true, false},
                    ModeCase{"DevWithoutRepository", {{"VARDIN_STANDIN_FLAVOR", "dev"}}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentOnItsPort, HealthWithoutTheMarkerIsNotHealthy) {
  start_foreign_agent({{"VARDIN_STANDIN_HEALTH_NO_MARKER", "1"}});
  EXPECT_TRUE(runtime::block_on(probe_port(8767)));
  EXPECT_FALSE(runtime::block_on(wait_agentd_healthy(1)));
}

TEST_F(AgentOnItsPort, DevFlavorWithARepositoryRunsTheAutoConfiguration) {
  const fsys::path repo = shell().root() / "repo";
  fsys::create_directories(repo / "policy-service");
  ::setenv("VARDIN_POLICY_PYTHON", shell().script("python", "exec sleep 600").c_str(), 1);
  start_foreign_agent({{"VARDIN_STANDIN_FLAVOR", "dev"}, {"VARDIN_STANDIN_REPO_ROOT", repo.string()}});
  if (test::port_accepts(8090)) GTEST_SKIP() << "port 8090 is in use on this machine";
  runtime::block_on(agentd_startup_task(shell().app()));
  EXPECT_TRUE(fsys::exists(shell().home() / ".vardin" / "config.json"));
  EXPECT_TRUE(shell().agentd_log().contains("dev auto-config: spawned policy-service on 127.0.0.1:8090 (pid="));
  EXPECT_TRUE(shell().state().dev.load());
  EXPECT_TRUE(shell().state().ready.load());
}

}  // namespace
}  // namespace pellum
