/*
 * Checks the shell readiness layer from four sides. await_shell_ready polls a ShellState through
 * ReadinessPolling, whose sleep CountingSleep replaces with one that returns at once, so each wait
 * is measured in sleeps. check_install_location reads the executable path through a replaceable
 * source, which the InstallLocation fixture puts back after every test. The wait_shell_ready and
 * get_shell_info commands run through a headless app that manages a shared ShellState. The
 * process-wide local secret is checked for its form, for one value across racing threads, and for
 * a different value in a child spawned from this same binary.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>

#include "agent_supervision/readiness.h"
#include "desktop/headless/headless_app.h"
#include "fixtures/headless_config.h"
#include "fixtures/temp_home.h"
#include "shell/dispatcher.h"

// The child in DiffersBetweenProcesses gets this environment plus one extra variable.
extern char** environ;

// A namespace of its own: the fixture InstallLocation would otherwise meet the updater's type of
// that name when both land in one unity batch.
namespace pellum::readiness_test {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

// Polling whose sleeps return at once and are counted; `on_sleep` sees the sleep's number.
struct CountingSleep {
  // Counts the sleeps asked for. Since each sleep finishes at once, a test reads the wait's
  // progress from this count.
  int sleeps = 0;
  std::function<void(int)> on_sleep = [](int) {};
  ReadinessPolling polling() {
    ReadinessPolling p;
    // on_sleep sees the new count before the coroutine finishes, so a test can change the state
    // between one check and the next.
    p.sleep = [this](std::chrono::steady_clock::duration) -> Task<void> {
      on_sleep(++sleeps);
      co_return;
    };
    return p;
  }
};

// Restoring the default path source keeps a path set by one test from reaching the next.
class InstallLocation : public testing::Test {
 protected:
  void TearDown() override { set_executable_path_source(nullptr); }
  void run_from(std::optional<std::string> path) {
    set_executable_path_source([path] { return path; });
  }
};

using WaitShellReady = InstallLocation;

// Ready at the first check, so the result comes back without any sleep.
TEST_F(WaitShellReady, AlreadyReadyRepliesWithoutSleeping) {
  ShellState state;
  state.ready = true;
  CountingSleep sleep;
  auto result = runtime::block_on(await_shell_ready(state, sleep.polling()));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->agentd_url, "http://127.0.0.1:8767");
  EXPECT_EQ(sleep.sleeps, 0);
}

// A stored start-up error ends the wait at the first check, with that text as the error.
TEST_F(WaitShellReady, RecordedErrorFailsAfterOneCheckWithoutSleeping) {
  ShellState state;
  **state.startup_error.lock() = "agentd_crash_loop";
  CountingSleep sleep;
  auto result = runtime::block_on(await_shell_ready(state, sleep.polling()));
  EXPECT_EQ(result, std::unexpected(std::string("agentd_crash_loop")));
  EXPECT_EQ(sleep.sleeps, 0);
}

// Ready set during the third sleep is seen at the check right after it, so the wait ends after
// exactly three sleeps.
TEST_F(WaitShellReady, BecomingReadyBetweenChecksIsSeenAtTheNextCheck) {
  ShellState state;
  CountingSleep sleep;
  sleep.on_sleep = [&](int n) { if (n == 3) state.ready = true; };
  auto result = runtime::block_on(await_shell_ready(state, sleep.polling()));
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(sleep.sleeps, 3);
}

// The default polling allows 450 sleeps and makes no check after the last one. Ready set during
// sleep 450 is therefore missed, and the result is "timeout".
TEST_F(WaitShellReady, ReadyDuringTheLastSleepStillTimesOut) {
  ShellState state;
  CountingSleep sleep;
  sleep.on_sleep = [&](int n) { if (n == 450) state.ready = true; };
  auto result = runtime::block_on(await_shell_ready(state, sleep.polling()));
  EXPECT_EQ(result, std::unexpected(std::string("timeout")));
  EXPECT_EQ(sleep.sleeps, 450);
}

// A poisoned error slot reads as no error, so polling goes on and succeeds once ready is set
// during the second sleep.
TEST_F(WaitShellReady, PoisonedErrorSlotIsSkipped) {
  ShellState state;
  try {
    auto held = state.startup_error.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state.startup_error.is_poisoned());
  CountingSleep sleep;
  sleep.on_sleep = [&](int n) { if (n == 2) state.ready = true; };
  EXPECT_TRUE(runtime::block_on(await_shell_ready(state, sleep.polling())).has_value());
}

// A path is reported when it has a directory named Volumes or AppTranslocation at any depth,
// matched case-sensitively, even after a non-UTF-8 byte. A final component named Volumes,
// lowercase spellings or an unknown path report nothing.
TEST_F(InstallLocation, OnlyDiskImagesAndTranslocatedCopiesAreReported) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/Volumes/Pellum/pellum", "install_from_dmg"},
      {"/private/var/folders/x/AppTranslocation/abc/pellum", "install_from_dmg"},
      {"/media/\xff/Volumes/pellum", "install_from_dmg"},
      {"/home/u/volumes/pellum", std::nullopt},
      {"/home/u/Volumes", std::nullopt},
      {"/opt/apptranslocation/pellum", std::nullopt},
      {"/usr/bin/pellum", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    run_from(c.path);
    EXPECT_EQ(check_install_location(), c.expected) << c.path.value_or("(unknown)");
  }
}

TEST(InstallLocationDefault, ReadsTheRunningExecutable) {
  // The test binary does not live under a disk-image path.
  EXPECT_EQ(check_install_location(), std::nullopt);
}

// Commands through the headless application, as the front end calls them.
class ReadinessCommands : public InstallLocation {
 protected:
  // The app shares state_ through manage, so a test can change it directly and the commands see
  // the change.
  ReadinessCommands() : app_(test::app_config(), test::command_handlers()) { app_.manage(state_); }
  std::shared_ptr<ShellState> state_ = std::make_shared<ShellState>();
  desktop::headless::HeadlessApp app_;
};

// The install location outranks the ready state in wait_shell_ready. get_shell_info does not look
// at the location.
TEST_F(ReadinessCommands, InstallFromDiskImageFailsTheWaitEvenWhenReadyButNotTheInfo) {
  run_from("/Volumes/Pellum 1.0/pellum");
  state_->ready = true;
  auto wait = app_.invoke("wait_shell_ready").get();
  EXPECT_FALSE(wait.ok);
  EXPECT_EQ(wait.error, "install_from_dmg");
  auto info = app_.invoke("get_shell_info").get();
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.value["agentdUrl"], "http://127.0.0.1:8767");
}

// Two waits started before ready is set each get their own answer once it is set, reading the
// state at that moment, with managed false. The third call shows that startup_error is reported
// only while ready is false.
TEST_F(ReadinessCommands, CallsInFlightAreAnsweredEachOnItsOwn) {
  auto first = app_.invoke("wait_shell_ready");
  auto second = app_.invoke("wait_shell_ready");
  state_->managed = false;
  state_->ready = true;
  for (auto* call : {&first, &second}) {
    auto answer = call->get();
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value["managed"], false);
  }
  // A later error is seen by a new call only once ready is unset again.
  state_->ready = false;
  **state_->startup_error.lock() = "agentd_crash_loop";
  auto third = app_.invoke("wait_shell_ready").get();
  EXPECT_EQ(third.error, "agentd_crash_loop");
}

// Before any start-up the state reports managed true. The secret is the process's LOCAL_SECRET and
// is the same on every call.
TEST_F(ReadinessCommands, InfoBeforeStartUpIsManagedWithUrlAndSecret) {
  auto info = app_.invoke("get_shell_info").get();
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.value, (Json{{"managed", true},
                              {"agentdUrl", "http://127.0.0.1:8767"},
                              {"localSecret", LOCAL_SECRET()}}));
  EXPECT_EQ(app_.invoke("get_shell_info").get().value["localSecret"], info.value["localSecret"]);
}

// Each emit call sends one event, in call order, with its record as the payload.
TEST_F(ReadinessCommands, EventsCarryTheirRecords) {
  emit_shell_ready(app_, shell_info(*state_));
  emit_shell_error(app_, {"agentd_timeout", "vardin-agentd failed to start on port 8767"});
  auto events = app_.emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "shell-ready");
  EXPECT_EQ(events[0].payload["localSecret"], LOCAL_SECRET());
  EXPECT_EQ(events[1].event, "shell-error");
  EXPECT_EQ(events[1].payload, (Json{{"code", "agentd_timeout"},
                                     {"message", "vardin-agentd failed to start on port 8767"}}));
}

// Without a managed ShellState both commands fail, with an error text from the framework.
TEST(ReadinessWithoutState, CommandsFailWithTheFrameworkText) {
  desktop::headless::HeadlessApp app(test::app_config(), test::command_handlers());
  EXPECT_FALSE(app.invoke("get_shell_info").get().ok);
  EXPECT_FALSE(app.invoke("wait_shell_ready").get().ok);
}

// json_text writes keys in a fixed order, with no spaces, and escapes quotes inside values.
TEST(ShellRecords, FixedKeyOrderInTheirText) {
  ShellInfo info{false, "http://127.0.0.1:8767", "s"};
  EXPECT_EQ(info.json_text(), R"({"managed":false,"agentdUrl":"http://127.0.0.1:8767","localSecret":"s"})");
  EXPECT_EQ((ShellError{"c", "m \"q\""}.json_text()), R"({"code":"c","message":"m \"q\""})");
}

// regex_match needs the whole 64-character text to match, lowercase hex only.
bool is_secret(const std::string& s) {
  // Two simple-form version-4 UUIDs: version digit at 13 and 45, variant digit at 17 and 49.
  static const std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  return std::regex_match(s, form);
}

// Run only as the child of LocalSecret.DiffersBetweenProcesses: writes this process's secret.
TEST(LocalSecret, ChildWritesItsSecret) {
  // Skipped in normal runs; only the parent sets this variable, to the child's output path.
  const char* out = std::getenv("PELLUM_TEST_SECRET_OUT");
  if (!out) GTEST_SKIP() << "runs only as a child process";
  std::ofstream(out) << LOCAL_SECRET();
}

// Zero-based, the version digits sit at 12 and 44. The address check shows LOCAL_SECRET returns
// one stored string each time, not a new one per call.
TEST(LocalSecret, FormIsTwoSimpleVersion4Uuids) {
  const std::string& secret = LOCAL_SECRET();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_TRUE(is_secret(secret)) << secret;
  EXPECT_EQ(secret[12], '4');
  EXPECT_EQ(secret[44], '4');
  EXPECT_EQ(&LOCAL_SECRET(), &secret);
}

// Eight threads race on the first call, and all must see one value, so the secret is created once.
TEST(LocalSecret, SameForConcurrentFirstUsersOfOneProcess) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = LOCAL_SECRET(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

// Spawns this test binary filtered to ChildWritesItsSecret, with the output path added to the
// inherited environment, then compares the child's secret with this process's.
TEST(LocalSecret, DiffersBetweenProcesses) {
  const test::TempDir dir("secret");
  const std::string out = (dir / "secret").string();
  std::string filter = "--gtest_filter=LocalSecret.ChildWritesItsSecret";
  // /proc/self/exe names the running binary, so the child runs this same build.
  std::string exe = fsys::read_symlink("/proc/self/exe").string();
  char* argv[] = {exe.data(), filter.data(), nullptr};
  std::vector<std::string> env_text{"PELLUM_TEST_SECRET_OUT=" + out};
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t child;
  // posix_spawn returns 0 on success. An exit status of 0 means the child's one test passed and
  // wrote its file.
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(out);
  std::string theirs;
  in >> theirs;
  EXPECT_TRUE(is_secret(theirs)) << theirs;
  // Separate processes must get different secrets.
  EXPECT_NE(theirs, LOCAL_SECRET());
}

}  // namespace
}  // namespace pellum::readiness_test
