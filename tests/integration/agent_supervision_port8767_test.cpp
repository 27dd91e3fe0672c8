// The agent's whole life on its fixed port with the stand-in daemon: started by setup or found
// answering, the start-up task, crashes and restarts, giving up, a late agent, and the exit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <fstream>

#include "agent_supervision/agentd_probe.h"
#include "agent_supervision/startup_task.h"
#include "core/account.h"
#include "fixtures/hostile_peers.h"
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

// ---- what another program holding the port may send -------------------------------------------

constexpr std::size_t MiB = 1024 * 1024;

// An honest answer of the agent made hostile: without the shell's cap it would still read as the
// honest one.
struct AgentReply {
  const char* name;
  std::function<test::HttpResponse(const std::string& honest)> reply;
};
void PrintTo(const AgentReply& c, std::ostream* os) { *os << c.name; }

const AgentReply OVERSIZED_REPLIES[] = {
    {"OneByteOverTheCap",
     [](const std::string& honest) {
       return test::HttpResponse::json(honest + std::string(AGENTD_REPLY_MAX_BODY + 1 - honest.size(), ' '));
     }},
    {"HundredMegabytes",
     [](const std::string& honest) { return test::HttpResponse::json(honest + std::string(100'000'000, ' ')); }},
    {"HundredMegabytesWithoutALength",
     [](const std::string& honest) {
       auto reply = test::HttpResponse::json(honest + std::string(100'000'000, ' '));
       reply.chunk_size = 64 * 1024;
       return reply;
     }},
    {"GzipBombOfAGibibyte",
     [](const std::string& honest) {
       auto reply = test::HttpResponse::json(test::gzip_padded(honest, 1024 * MiB, ' '));
       reply.headers.emplace_back("Content-Encoding", "gzip");
       return reply;
     }},
};

class OversizedAgentReply : public AgentOnItsPort, public testing::WithParamInterface<AgentReply> {};

TEST_P(OversizedAgentReply, IsAFailedReadAndTheShellGoesOn) {
  const std::string health = "vardin-agentd ok";
  const std::string mode = R"({"mode":"byok","flavor":"dev"})";
  const test::HttpResponse hostile_health = GetParam().reply(health);
  const test::HttpResponse hostile_mode = GetParam().reply(mode);
  std::atomic<bool> honest_health = false, honest_mode = false;
  test::HttpServer agent(8767);
  agent.route("GET", "/health", [&](const test::HttpRequest&) {
    return honest_health ? test::HttpResponse::json(health) : hostile_health;
  });
  agent.route("GET", "/v1/agentd/mode", [&](const test::HttpRequest&) {
    return honest_mode ? test::HttpResponse::json(mode) : hostile_mode;
  });

  EXPECT_FALSE(runtime::block_on(wait_agentd_healthy(1)));
  EXPECT_GT(agent.request_count(), 0u);

  // Healthy, but the mode too large to read: start-up ends ready, with the defaults.
  honest_health = true;
  runtime::block_on(agentd_startup_task(shell().app()));
  EXPECT_TRUE(shell().state().ready.load());
  EXPECT_TRUE(shell().state().managed.load());
  EXPECT_FALSE(shell().state().dev.load());

  honest_mode = true;
  EXPECT_FALSE(runtime::block_on(query_agentd_mode()));
  EXPECT_EQ(runtime::block_on(query_agentd_flavor()).flavor, "dev");
}

INSTANTIATE_TEST_SUITE_P(Rows, OversizedAgentReply, testing::ValuesIn(OVERSIZED_REPLIES),
                         [](const auto& info) { return std::string(info.param.name); });

// A listener on 127.0.0.1:`port` in a child process running as `uid`. It would answer every
// request as a healthy agent, and tells through a pipe of each connection it accepted.
class ListenerOfAnotherUser {
 public:
  ListenerOfAnotherUser(uid_t uid, std::uint16_t port) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      serve(uid, port, fds[1]);
    }
    ::close(fds[1]);
    from_child_ = fds[0];
    char ready = 0;
    if (::read(from_child_, &ready, 1) != 1 || ready != 'L') throw std::runtime_error("the listener did not start");
  }
  ~ListenerOfAnotherUser() {
    stop();
    ::close(from_child_);
  }

  // Ends the child; the connections it accepted until then.
  std::size_t stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      char buffer[256];
      for (ssize_t got; (got = ::read(from_child_, buffer, sizeof buffer)) > 0;) accepted_ += static_cast<std::size_t>(got);
    }
    return accepted_;
  }

 private:
  // After fork in a threaded process: system calls only.
  [[noreturn]] static void serve(uid_t uid, std::uint16_t port, int to_parent) {
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
    // Made after the switch: a socket belongs to the user who made it.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0)
      ::_exit(3);
    if (::write(to_parent, "L", 1) != 1) ::_exit(4);
    static const char health[] = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\nvardin-agentd";
    static const char mode[] = "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n{\"mode\":\"byok\",\"flavor\":\"dev\"}";
    for (;;) {
      int connection = ::accept(listener, nullptr, nullptr);
      if (connection < 0) continue;
      (void)!::write(to_parent, "A", 1);
      char request[4096] = {};
      (void)!::recv(connection, request, sizeof request - 1, 0);
      const bool asks_mode = std::strstr(request, "/v1/agentd/mode") != nullptr;
      const char* reply = asks_mode ? mode : health;
      (void)!::send(connection, reply, std::strlen(reply), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  pid_t pid_ = -1;
  int from_child_ = -1;
  std::size_t accepted_ = 0;
};

TEST_F(AgentOnItsPort, AnotherUsersListenerOnThePortIsNeverAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user (setresuid)";
  ListenerOfAnotherUser listener(65534, 8767);
  EXPECT_FALSE(runtime::block_on(wait_agentd_healthy(1)));
  EXPECT_TRUE(runtime::block_on(query_agentd_mode()));
  EXPECT_EQ(runtime::block_on(query_agentd_flavor()).flavor, "managed");
  EXPECT_EQ(listener.stop(), 0u) << "connections the other user's listener accepted";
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
