// The local policy service: its start with a fake interpreter, the setup step that starts the
// one named in the user configuration, and the development auto-configuration's file cases.
// Ports are free ones; nothing here uses the agent port.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "agent_supervision/dev_autoconfig.h"
#include "agent_supervision/policy_service.h"
#include "fixtures/files.h"
#include "fixtures/http_server.h"
#include "fixtures/shell_env.h"
#include "shell/setup.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;
using nlohmann::json;

using test::read_text;

// A port that nothing listens on right now.
std::uint16_t free_port() {
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back. The
  // socket is closed before returning, so the port is free only at that moment and nothing keeps
  // it reserved.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Reads where a process's descriptor points through /proc/<pid>/fd/<fd>. The error_code overload
// gives an empty path on failure, so a missing descriptor compares as "".
std::string link_of(pid_t pid, int fd) {
  std::error_code ec;
  return fsys::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
}

// Each test gets a fresh ShellEnv with its own root and home. Tests in this file and in the two
// subclasses share the fake interpreter, the repo path and the readers below.
class PolicyService : public testing::Test {
 protected:
  void SetUp() override {
    // The repo's policy-service directory must exist, because the spawn runs from it. The variable
    // points every spawn at the fake interpreter script unless a test overrides it.
    fsys::create_directories(repo / "policy-service");
    ::setenv("VARDIN_POLICY_PYTHON", fake_python.c_str(), 1);
  }
  // Reads the child slot kept in the app state. Gives nullopt when lock() yields nothing or the
  // held value is empty, otherwise the held child's pid.
  std::optional<pid_t> held_policy_pid() {
    auto slot = env.state().policy_service_child.lock();
    if (!slot || !**slot) return std::nullopt;
    return (**slot)->pid();
  }
  std::string recorded() {
    // The script touches python.done only after python.out is written, so waiting (up to 10 s) for
    // the marker means the output is complete before it is read.
    EXPECT_TRUE(test::eventually([&] { return fsys::exists(env.root() / "python.done"); }, 10s));
    return read_text(env.root() / "python.out");
  }
  void write_user_config(const std::string& text) {
    // std::ofstream does not create directories, so ~/.vardin under the env's home is made first.
    fsys::create_directories(env.home() / ".vardin");
    std::ofstream(config_path()) << text;
  }
  fsys::path config_path() { return env.home() / ".vardin" / "config.json"; }

  test::ShellEnv env;
  fsys::path repo = env.root() / "repo";
  // The script writes its arguments, working directory and PYTHONPATH to python.out, then the done
  // marker. Its stdout line goes wherever the spawn sends stdout. exec sleep keeps the child alive
  // in place of a real server.
  fsys::path fake_python = env.script(
      "python", "{ echo \"args: $*\"; echo \"cwd: $(pwd)\"; echo \"PYTHONPATH: $PYTHONPATH\"; } > \"" +
                    (env.root() / "python.out").string() + "\"\ntouch \"" + (env.root() / "python.done").string() +
                    "\"\necho 'to stdout'\nexec sleep 600");
};

TEST_F(PolicyService, StartsUvicornInTheServiceDirectoryWithTheRepositoryOnPythonPath) {
  auto child = spawn_policy_service(repo.string(), 9123);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(recorded(), "args: -m uvicorn main:app --host 127.0.0.1 --port 9123\n"
                        "cwd: " + (repo / "policy-service").string() + "\n"
                        "PYTHONPATH: " + repo.string() + "\n");
  EXPECT_EQ(link_of(child->pid(), 0), link_of(::getpid(), 0));
  EXPECT_EQ(link_of(child->pid(), 1), "/dev/null");
  EXPECT_EQ(link_of(child->pid(), 2), "/dev/null");
  (void)child->kill();
  (void)child->wait();
}

// Without the service directory the spawn fails with the ENOENT text. The message still names the
// interpreter path that was chosen, here the fake script.
TEST_F(PolicyService, AMissingServiceDirectoryFailsWithTheInterpreterNamed) {
  auto child = spawn_policy_service((env.root() / "no-repo").string(), 9123);
  EXPECT_EQ(child.error(), "local policy-service spawn failed (python: " + fake_python.string() +
                               "): No such file or directory");
}

// The calls show the order of choice. An empty variable counts as unset, and with nothing else
// present the bare "python3" is used. An existing repo .venv python3 beats that,
// ~/vardin-venv/bin/python3 then beats the repo's, and a non-empty variable beats both. The files
// are empty, so only their existence matters.
TEST_F(PolicyService, InterpreterChoice) {
  ::setenv("VARDIN_POLICY_PYTHON", "", 1);
  EXPECT_EQ(choose_policy_python(repo.string()), "python3");

  fsys::create_directories(repo / ".venv" / "bin");
  std::ofstream(repo / ".venv" / "bin" / "python3") << "";
  EXPECT_EQ(choose_policy_python(repo.string()), (repo / ".venv/bin/python3").string());

  fsys::create_directories(env.home() / "vardin-venv" / "bin");
  std::ofstream(env.home() / "vardin-venv" / "bin" / "python3") << "";
  EXPECT_EQ(choose_policy_python(repo.string()), (env.home() / "vardin-venv/bin/python3").string());

  ::setenv("VARDIN_POLICY_PYTHON", "/given/python", 1);
  EXPECT_EQ(choose_policy_python(repo.string()), "/given/python");
}

TEST_F(PolicyService, WithoutAnyInterpreterTheErrorNamesPython3) {
  ::unsetenv("VARDIN_POLICY_PYTHON");
  // With the variable unset, no venvs and PATH holding only the env root, "python3" is chosen and
  // cannot be found. PATH is put back before the first assertion, so a failing ASSERT cannot leave
  // it changed. Only the message prefix is checked.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", env.root().c_str(), 1);
  auto child = spawn_policy_service(repo.string(), 9123);
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(child);
  EXPECT_TRUE(child.error().starts_with("local policy-service spawn failed (python: python3): ")) << child.error();
}

// ---- the setup step --------------------------------------------------------------------------

class ConfiguredService : public PolicyService {
 protected:
  void configure(const std::string& url, const fsys::path& repo_path) {
    // The written file has only remote_orchestration, with policy_service_url and local_repo_path.
    write_user_config(json{{"remote_orchestration", {{"policy_service_url", url}, {"local_repo_path", repo_path}}}}.dump());
  }
  std::string run_step() {
    // Runs the setup step on the app's main thread and returns what it printed to stderr
    // meanwhile.
    testing::internal::CaptureStderr();
    env.app().run_on_main([&] { start_configured_policy_service(env.app(), env.state()); });
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(ConfiguredService, StartsTheNamedServiceAndItsWatchdog) {
  // Nothing listens on a free loopback port, so the step spawns there. The run leaves stderr
  // empty, the agentd log names that port and the child's pid, and the interpreter received the
  // same port.
  const std::uint16_t port = free_port();
  configure("http://127.0.0.1:" + std::to_string(port), repo);
  EXPECT_EQ(run_step(), "");
  auto pid = held_policy_pid();
  ASSERT_TRUE(pid);
  EXPECT_TRUE(env.agentd_log().contains("spawned local policy-service on 127.0.0.1:" + std::to_string(port) +
                                        " (pid=" + std::to_string(*pid) + ")\n"));
  EXPECT_TRUE(recorded().contains("--port " + std::to_string(port) + "\n"));
  // The watchdog restarts the service once it is gone.
  ::kill(*pid, SIGKILL);
  EXPECT_TRUE(env.agentd_log_has("policy-service restart #1 succeeded (pid=", 10s));
}

TEST_F(ConfiguredService, AnAnsweringServiceGetsNoSpawnAndNoWatchdog) {
  test::HttpServer server;
  // A 200 on GET /health at the configured URL counts as an already running service. Only the skip
  // line is logged and no child is held.
  server.route("GET", "/health", test::HttpResponse{200});
  configure(server.base_url(), repo);
  run_step();
  EXPECT_EQ(env.agentd_log(), "policy-service already answering on 127.0.0.1:" + std::to_string(server.port()) +
                                  " (likely docker-compose.dev.yml), skipping native spawn from config.json's "
                                  "policy_service_url\n");
  EXPECT_FALSE(held_policy_pid());
  // Nothing to await for a watchdog that must not exist: give it many of its periods.
  EXPECT_FALSE(env.agentd_log_has("policy-service not running", 1s));
}

TEST_F(ConfiguredService, AFailingSpawnIsLoggedAndTheWatchdogKeepsTrying) {
  ::setenv("VARDIN_POLICY_PYTHON", (env.root() / "no-python").c_str(), 1);
  configure("http://localhost:" + std::to_string(free_port()), repo);
  run_step();
  const std::string failure = "local policy-service spawn failed (python: " + (env.root() / "no-python").string() +
                              "): No such file or directory";
  EXPECT_TRUE(env.agentd_log().starts_with(failure + "\n"));
  EXPECT_TRUE(env.agentd_log_has("policy-service restart #1 failed to spawn: " + failure + "\n", 10s));
  EXPECT_TRUE(env.agentd_log_has("policy-service crashed 6 times — giving up automatic restart\n", 10s));
  EXPECT_FALSE(env.agentd_log().contains("restart #6"));
}

TEST_F(ConfiguredService, AMissingServiceDirectoryGivesOneStandardErrorLine) {
  const fsys::path bare = env.root() / "bare-repo";
  fsys::create_directories(bare);
  configure("http://127.0.0.1:" + std::to_string(free_port()), bare);
  // A repo without policy-service/ gives exactly one stderr line with the "[vardin-shell]" prefix,
  // and nothing in the agentd log.
  EXPECT_EQ(run_step(), "[vardin-shell] local_repo_path does not contain a policy-service/ dir: " + bare.string() + "\n");
  EXPECT_EQ(env.agentd_log(), "");
}

TEST_F(ConfiguredService, OtherHostsOrUnusableFilesStartNothingAndSayNothing) {
  // An IPv6 loopback, a non-local host name, unparsable text and a top-level array each make the
  // step do nothing and print nothing. Each pass overwrites the config, and the checks after the
  // loop cover all four.
  for (std::string text : {json{{"remote_orchestration", {{"policy_service_url", "http://[::1]:9000"}, {"local_repo_path", repo}}}}.dump(),
                           json{{"remote_orchestration", {{"policy_service_url", "http://example.test:9000"}, {"local_repo_path", repo}}}}.dump(),
                           std::string("{not json"), std::string("[]")}) {
    write_user_config(text);
    EXPECT_EQ(run_step(), "") << text;
  }
  EXPECT_EQ(env.agentd_log(), "");
  EXPECT_FALSE(held_policy_pid());
}

// ---- the development auto-configuration ------------------------------------------------------

class DevAutoconfig : public PolicyService {
 protected:
  void run(std::uint16_t port = 0) {
    // Blocks until the auto-configuration coroutine finishes. Port 0 selects the fixture's free
    // port, so a test can pass a port where something answers instead.
    runtime::block_on(run_dev_autoconfig(env.app(), repo.string(), port ? port : unused_port));
  }
  std::uint16_t unused_port = free_port();
};

// The expected file has a two-space indent, sorted keys and no trailing newline. Its URL is fixed
// at 8090 even though the spawn uses the port given to run, as the spawn log line in the next test
// shows.
const std::string WRITTEN_ORCHESTRATION_ONLY = "{\n"
                                              "  \"remote_orchestration\": {\n"
                                              "    \"local_repo_path\": \"REPO\",\n"
                                              "    \"policy_service_url\": \"http://127.0.0.1:8090\",\n"
                                              "    \"provider_plugin\": \"byok_direct\"\n"
                                              "  }\n"
                                              "}";

// Replaces only the first "REPO" in the text.
std::string with_repo(std::string text, const std::string& repo) {
  text.replace(text.find("REPO"), 4, repo);
  return text;
}

// With no config file, the run writes the orchestration block and spawns. The log holds exactly
// the write line followed by the spawn line with the pid.
TEST_F(DevAutoconfig, WithoutAFileWritesTheOrchestrationAndStartsTheService) {
  run();
  EXPECT_EQ(read_text(config_path()), with_repo(WRITTEN_ORCHESTRATION_ONLY, repo.string()));
  auto pid = held_policy_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(env.agentd_log(),
            "dev auto-config: wrote local-brain backend to " + config_path().string() + " (repo=" + repo.string() + ")\n"
            "dev auto-config: spawned policy-service on 127.0.0.1:" + std::to_string(unused_port) +
                " (pid=" + std::to_string(*pid) + ")\n");
}

TEST_F(DevAutoconfig, EmptyOrNumericUrlIsReplacedKeysSortedAndASecondRunWritesNothing) {
  // An empty string and a number both count as unusable URLs. In the rewrite, remote_orchestration
  // is replaced wholesale, so gateway_url goes. Other top-level keys stay, keys are sorted at
  // every level, and empty objects and arrays are kept.
  for (std::string url : {"\"\"", "7"}) {
    write_user_config("{\"zeta\": 1, \"remote_orchestration\": {\"policy_service_url\": " + url +
                      ", \"gateway_url\": \"https://gw\"}, \"alpha\": {\"y\": [], \"b\": {}}}");
    run();
    EXPECT_EQ(read_text(config_path()),
              "{\n"
              "  \"alpha\": {\n"
              "    \"b\": {},\n"
              "    \"y\": []\n"
              "  },\n"
              "  \"remote_orchestration\": {\n"
              "    \"local_repo_path\": \"" + repo.string() + "\",\n"
              "    \"policy_service_url\": \"http://127.0.0.1:8090\",\n"
              "    \"provider_plugin\": \"byok_direct\"\n"
              "  },\n"
              "  \"zeta\": 1\n"
              "}");
    const std::string log = env.agentd_log();
    const std::string written = read_text(config_path());
    // A second run over the file it just wrote must log nothing and write nothing.
    run();
    EXPECT_EQ(env.agentd_log(), log);
    EXPECT_EQ(read_text(config_path()), written);
  }
}

// A top-level array is neither rewritten nor logged, and nothing is spawned.
TEST_F(DevAutoconfig, ATopLevelArrayIsLeftAloneAndStartsNothing) {
  write_user_config("[1, 2]");
  run();
  EXPECT_EQ(read_text(config_path()), "[1, 2]");
  EXPECT_EQ(env.agentd_log(), "");
  EXPECT_FALSE(held_policy_pid());
}

TEST_F(DevAutoconfig, InvalidJsonIsNamedAndKeptByteForByte) {
  // The control byte makes the JSON invalid. The file stays byte for byte. The log line is checked
  // only by prefix and suffix, because the parser's message between the parentheses is not fixed
  // here.
  const std::string broken = "{\"remote_orchestration\": {\x01 oops";
  write_user_config(broken);
  run();
  EXPECT_EQ(read_text(config_path()), broken);
  const std::string log = env.agentd_log();
  EXPECT_TRUE(log.starts_with("dev auto-config: " + config_path().string() + " has invalid JSON (")) << log;
  EXPECT_TRUE(log.ends_with("), skipping rather than risk clobbering it\n")) << log;
  EXPECT_FALSE(held_policy_pid());
}

// With config.json a symlink, the new content lands in the link's target and the link itself stays
// a link.
TEST_F(DevAutoconfig, ALinkedConfigurationIsRewrittenAtItsTarget) {
  const fsys::path target = env.root() / "dotfiles" / "config.json";
  fsys::create_directories(target.parent_path());
  std::ofstream(target) << "{}";
  fsys::create_directories(env.home() / ".vardin");
  fsys::create_symlink(target, config_path());
  run();
  EXPECT_TRUE(fsys::is_symlink(config_path()));
  EXPECT_EQ(read_text(target), with_repo(WRITTEN_ORCHESTRATION_ONLY, repo.string()));
}

TEST_F(DevAutoconfig, AnAnsweringServiceLeavesEverythingAlone) {
  test::HttpServer server;
  // A 204 from /health also counts as answering. Nothing is written and only the skip line is
  // logged.
  server.route("GET", "/health", test::HttpResponse{204});
  run(server.port());
  EXPECT_FALSE(fsys::exists(config_path()));
  EXPECT_EQ(env.agentd_log(), "dev auto-config: policy-service already answering on 127.0.0.1:" +
                                  std::to_string(server.port()) +
                                  " (likely docker-compose.dev.yml), skipping native spawn\n");
}

// The file is written before the spawn fails. The failure, wrapping the spawn's own message, is
// the last log line, no child is held, and no watchdog follows, since no "not running" line
// appears within a second.
TEST_F(DevAutoconfig, AFailedSpawnIsLoggedAfterTheFileIsWritten) {
  ::setenv("VARDIN_POLICY_PYTHON", (env.root() / "no-python").c_str(), 1);
  run();
  EXPECT_TRUE(fsys::exists(config_path()));
  EXPECT_TRUE(env.agentd_log().ends_with("dev auto-config: policy-service spawn failed: local policy-service spawn failed (python: " +
                                         (env.root() / "no-python").string() + "): No such file or directory\n"));
  EXPECT_FALSE(held_policy_pid());
  EXPECT_FALSE(env.agentd_log_has("policy-service not running", 1s));
}

// With neither HOME nor USERPROFILE set, no home can be found. The run logs one line and writes
// nothing.
TEST_F(DevAutoconfig, WithoutAHomeNothingIsWritten) {
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  run();
  EXPECT_EQ(env.agentd_log(), "dev auto-config: could not resolve $HOME, skipping\n");
}

}  // namespace
}  // namespace pellum
