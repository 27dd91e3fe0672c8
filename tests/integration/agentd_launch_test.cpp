// Starting the agent daemon with a fake executable (a script that reports what it was given and
// then idles, never binding the agent port) in a temporary home.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>

#include "agent_supervision/agentd_launch.h"
#include "agent_supervision/readiness.h"
#include "fixtures/files.h"
#include "fixtures/shell_env.h"
#include "core/config.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

using test::read_text;

class SpawnAgentd : public testing::Test {
 protected:
  // Writes its environment to a file of its own, then a line to each standard stream, then reads
  // its standard input to the end and idles.
  fsys::path fake_agent() {
    return env.script("fake-agentd",
                      "env > \"" + (env.root() / "agent.env").string() + "\"\n"
                      "echo 'fake agent out'\necho 'fake agent err' >&2\n"
                      "wc -c > \"" + (env.root() / "agent.stdin").string() + "\"\n"
                      "exec sleep 600");
  }
  std::map<std::string, std::string> agent_environment() {
    EXPECT_TRUE(test::eventually([&] { return read_text(env.root() / "agent.stdin") != ""; }, 10s));
    std::map<std::string, std::string> vars;
    std::istringstream lines(read_text(env.root() / "agent.env"));
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos && line.starts_with("VARDIN_")) vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return vars;
  }

  test::ShellEnv env;
};

TEST_F(SpawnAgentd, NamedExecutableMissingOrEmptyFailsWithTheNotFoundText) {
  for (std::string bin : {(env.root() / "no-such-agentd").string(), std::string()}) {
    ::setenv("VARDIN_AGENTD_BIN", bin.c_str(), 1);
    auto result = spawn_agentd(env.app(), env.state());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "vardin-agentd not found at " + bin);
    EXPECT_TRUE(env.agentd_log().contains("vardin-agentd not found at " + bin + "\n"));
  }
  EXPECT_FALSE(env.held_agent_pid());
}

TEST_F(SpawnAgentd, NamedExecutableWinsOverBundleCandidates) {
  const fsys::path exe_dir = env.root() / "bin";
  fsys::create_directories(exe_dir / "sidecar");
  std::ofstream(exe_dir / "sidecar" / "vardin-agentd") << "";
  ::setenv("VARDIN_AGENTD_BIN", "/elsewhere/agentd", 1);
  EXPECT_EQ(choose_agentd_path(exe_dir / "pellum"), "/elsewhere/agentd");
}

struct CandidateCase {
  const char* name;
  std::vector<const char*> present;  // relative to the install root; "bin" holds the executable
  const char* chosen;                // "" : none exists
};

void PrintTo(const CandidateCase& c, std::ostream* os) { *os << c.name; }

class AgentCandidates : public testing::TestWithParam<CandidateCase> {
 protected:
  test::ShellEnv env;
};

TEST_P(AgentCandidates, FirstExistingCandidateIsChosen) {
  const CandidateCase& c = GetParam();
  const fsys::path root = env.root() / "install";
  fsys::create_directories(root / "bin");
  for (const char* file : c.present) {
    fsys::create_directories((root / file).parent_path());
    std::ofstream(root / file) << "";
  }
  const fsys::path chosen = choose_agentd_path(root / "bin" / "pellum");
  if (*c.chosen) {
    EXPECT_EQ(chosen, root / c.chosen);
  } else if (auto fallback = agentd_development_fallback()) {
    EXPECT_EQ(chosen, *fallback);
  } else {
    EXPECT_EQ(chosen, root / "bin/sidecar/vardin-agentd");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentCandidates,
    testing::Values(
        CandidateCase{"BesideTheExecutableWins",
                      {"bin/sidecar/vardin-agentd", "Resources/sidecar/vardin-agentd", "bin/vardin-agentd"},
                      "bin/sidecar/vardin-agentd"},
        CandidateCase{"BundleResources", {"Resources/sidecar/vardin-agentd", "bin/vardin-agentd"},
                      "Resources/sidecar/vardin-agentd"},
        CandidateCase{"ExecutableDirectory", {"bin/vardin-agentd"}, "bin/vardin-agentd"},
        CandidateCase{"NoneExists", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentCandidates, ALinkCountsOnlyWhenItsTargetExists) {
  const fsys::path root = env.root() / "install";
  fsys::create_directories(root / "bin" / "sidecar");
  fsys::create_symlink(root / "missing", root / "bin" / "sidecar" / "vardin-agentd");
  std::ofstream(root / "bin" / "vardin-agentd") << "";
  EXPECT_EQ(choose_agentd_path(root / "bin" / "pellum"), root / "bin" / "vardin-agentd");
}

TEST_F(SpawnAgentd, ChildGetsItsVariablesOverInheritedOnesAndItsStreams) {
  ::setenv("VARDIN_AGENTD_BIN", fake_agent().c_str(), 1);
  ::setenv("VARDIN_AGENTD_PORT", "1", 1);  // inherited, must be replaced
  ::setenv("VARDIN_AGENTD_HOST", "0.0.0.0", 1);
  ::setenv("VARDIN_BACKEND_BASE_URL", "https://backend.test/", 1);
  ASSERT_TRUE(spawn_agentd(env.app(), env.state()));

  auto vars = agent_environment();
  EXPECT_EQ(vars["VARDIN_AGENTD_HOST"], "127.0.0.1");
  EXPECT_EQ(vars["VARDIN_AGENTD_PORT"], "8767");
  EXPECT_EQ(vars["VARDIN_AGENTD_SECRET"], LOCAL_SECRET());
  EXPECT_EQ(vars["VARDIN_BACKEND_BASE_URL"], "https://backend.test");
  EXPECT_EQ(vars["VARDIN_LOG_DIR"], env.log_dir().string());
  EXPECT_EQ(read_text(env.root() / "agent.stdin"), "0\n");

  auto pid = env.held_agent_pid();
  ASSERT_TRUE(pid);
  const std::string spawned = "spawned " + std::string(std::getenv("VARDIN_AGENTD_BIN")) + " (pid=" +
                              std::to_string(*pid) + ")\n";
  EXPECT_TRUE(env.agentd_log_has(spawned, 10s));
  EXPECT_TRUE(env.agentd_log_has("fake agent out\n", 10s));
  EXPECT_TRUE(env.agentd_log_has("fake agent err\n", 10s));
}

TEST_F(SpawnAgentd, WithoutALogDirectoryTheInheritedLogDirReachesTheChild) {
  ::setenv("VARDIN_AGENTD_BIN", fake_agent().c_str(), 1);
  ::setenv("VARDIN_LOG_DIR", "/inherited/logs", 1);
  ::unsetenv("XDG_STATE_HOME");
  ::unsetenv("HOME");
  ASSERT_TRUE(spawn_agentd(env.app(), env.state()));
  auto vars = agent_environment();
  EXPECT_EQ(vars["VARDIN_LOG_DIR"], "/inherited/logs");
  EXPECT_EQ(vars["VARDIN_BACKEND_BASE_URL"], std::string(DEFAULT_WEB_ORIGIN));
}

TEST_F(SpawnAgentd, ABigLogIsRotatedBeforeTheChildWritesItsFirstByte) {
  fsys::create_directories(env.log_dir());
  const std::string old_content(5 * 1024 * 1024 + 1, 'x');
  std::ofstream(env.log_dir() / "agentd.log") << old_content;
  ::setenv("VARDIN_AGENTD_BIN", fake_agent().c_str(), 1);
  ASSERT_TRUE(spawn_agentd(env.app(), env.state()));
  EXPECT_TRUE(env.agentd_log_has("fake agent out", 10s));
  EXPECT_EQ(read_text(env.log_dir() / "agentd.log.1"), old_content);
  EXPECT_FALSE(env.agentd_log().contains('x' + std::string("xxx")));
}

TEST_F(SpawnAgentd, ASecondCallWhileTheChildRunsStartsNothing) {
  ::setenv("VARDIN_AGENTD_BIN", fake_agent().c_str(), 1);
  ASSERT_TRUE(spawn_agentd(env.app(), env.state()));
  auto first = env.held_agent_pid();
  EXPECT_TRUE(env.agentd_log_has("fake agent err", 10s));
  const std::string log = env.agentd_log();
  ASSERT_TRUE(spawn_agentd(env.app(), env.state()));
  EXPECT_EQ(env.held_agent_pid(), first);
  EXPECT_EQ(env.agentd_log(), log);
}

TEST_F(SpawnAgentd, AnExitedChildIsReplaced) {
  ::setenv("VARDIN_AGENTD_BIN", fake_agent().c_str(), 1);
  ASSERT_TRUE(spawn_agentd(env.app(), env.state()));
  auto first = env.held_agent_pid();
  ASSERT_TRUE(first);
  ::kill(*first, SIGKILL);
  ASSERT_TRUE(test::eventually([&] {
    EXPECT_TRUE(spawn_agentd(env.app(), env.state()));
    return env.held_agent_pid() != first;
  }, 10s));
}

TEST_F(SpawnAgentd, AProgramThatCannotStartFailsWithoutALogLine) {
  const fsys::path not_executable = env.root() / "agentd.txt";
  std::ofstream(not_executable) << "text";
  ::setenv("VARDIN_AGENTD_BIN", not_executable.c_str(), 1);
  auto result = spawn_agentd(env.app(), env.state());
  EXPECT_EQ(result, std::unexpected(std::string("failed to spawn agentd: Permission denied")));
  EXPECT_EQ(env.agentd_log(), "");
}

TEST_F(SpawnAgentd, FromADiskImageTheCodeIsRecordedAndNothingStarts) {
  set_executable_path_source([] { return std::optional<std::string>("/Volumes/Pellum/Pellum.app/pellum"); });
  ::setenv("VARDIN_AGENTD_BIN", fake_agent().c_str(), 1);
  EXPECT_EQ(spawn_agentd(env.app(), env.state()), std::unexpected(std::string("install_from_dmg")));
  EXPECT_EQ(**env.state().startup_error.lock(), "install_from_dmg");
  EXPECT_FALSE(env.held_agent_pid());
}

TEST_F(SpawnAgentd, AnUnusableSlotFailsWithThePoisonedText) {
  try {
    auto slot = env.state().agentd_child.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ::setenv("VARDIN_AGENTD_BIN", fake_agent().c_str(), 1);
  EXPECT_EQ(spawn_agentd(env.app(), env.state()),
            std::unexpected(std::string("poisoned lock: another task failed inside")));
}

}  // namespace
}  // namespace pellum
