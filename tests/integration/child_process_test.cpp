#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fixtures/files.h"
#include "fixtures/shell_env.h"
#include "support/child_process.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

using test::read_text;

// Runs `command` in /bin/sh with its standard output in a file, waits, returns the output.
std::string run_shell(const std::string& command, SpawnOptions options = {}) {
  test::ShellEnv env;
  const fsys::path out = env.root() / "out";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  options.program = "/bin/sh";
  options.arguments = {"-c", command};
  options.stdout_fd = fd;
  auto child = spawn_child(options);
  ::close(fd);
  if (!child) return "spawn failed: " + child.error();
  auto status = child->wait();
  if (!status) return "wait failed: " + status.error();
  return read_text(out);
}

TEST(ChildProcess, OnlyTheStandardDescriptorsReachTheChild) {
  // A descriptor opened without O_CLOEXEC, as a library might leave one.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  std::string fds = run_shell("ls /proc/$$/fd");
  ::close(leaked);
  EXPECT_EQ(fds, "0\n1\n2\n");
}

TEST(ChildProcess, SignalDispositionsAndMaskStartAtTheirDefaults) {
  // The tests' process ignores SIGPIPE; block a signal on the spawning thread too.
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  std::string status = run_shell("exec grep -E '^(SigBlk|SigIgn)' /proc/self/status");
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::istringstream lines(status);
  std::string blocked, ignored;
  std::getline(lines, blocked);
  std::getline(lines, ignored);
  EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
  ASSERT_TRUE(ignored.starts_with("SigIgn:\t")) << ignored;
  // glibc's posix_spawn itself leaves its two internal signals (32 and 33) ignored in the child;
  // every other signal must be back at its default.
  const unsigned long long glibc_internal = (1ull << 31) | (1ull << 32);
  EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & ~glibc_internal, 0ull) << ignored;
}

TEST(ChildProcess, AddedVariablesReplaceInheritedOnesAndOthersAreKept) {
  ::setenv("PELLUM_TEST_INHERITED", "kept", 1);
  ::setenv("PELLUM_TEST_REPLACED", "old", 1);
  SpawnOptions options;
  options.environment = {{"PELLUM_TEST_REPLACED", "new"}, {"PELLUM_TEST_ADDED", "a=b"}};
  std::string env = run_shell("env | grep '^PELLUM_TEST_' | sort", options);
  EXPECT_EQ(env, "PELLUM_TEST_ADDED=a=b\nPELLUM_TEST_INHERITED=kept\nPELLUM_TEST_REPLACED=new\n");
}

TEST(ChildProcess, StandardInputIsTheNullDeviceAndTheWorkingDirectoryIsSet) {
  test::ShellEnv env;
  SpawnOptions options;
  options.working_directory = env.root();
  EXPECT_EQ(run_shell("pwd; wc -c", options), env.root().string() + "\n0\n");
}

TEST(ChildProcess, MissingProgramOrWorkingDirectoryIsAnError) {
  SpawnOptions missing;
  missing.program = "/nonexistent/program";
  EXPECT_EQ(spawn_child(missing).error(), "No such file or directory");

  SpawnOptions no_dir;
  no_dir.program = "/bin/true";
  no_dir.working_directory = "/nonexistent/dir";
  EXPECT_EQ(spawn_child(no_dir).error(), "No such file or directory");

  SpawnOptions searched;
  searched.program = "pellum-no-such-program";
  searched.search_path = true;
  EXPECT_FALSE(spawn_child(searched).has_value());
}

TEST(ChildProcess, TryWaitKillAndWait) {
  SpawnOptions options;
  options.program = "/bin/sleep";
  options.arguments = {"600"};
  auto child = spawn_child(options);
  ASSERT_TRUE(child) << child.error();
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->kill());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  EXPECT_TRUE(child->exit_collected());
  // Once collected, the pid may be someone else's: no signal is sent any more.
  EXPECT_TRUE(child->kill());
  auto again = child->try_wait();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, *status);
}

TEST(ChildProcess, ExitStatusIsSeenWithoutBlocking) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", "exit 3"};
  auto child = spawn_child(options);
  ASSERT_TRUE(child);
  std::optional<int> status;
  ASSERT_TRUE(test::eventually([&] {
    auto r = child->try_wait();
    if (r && *r) status = **r;
    return status.has_value();
  }, 10s));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(ChildProcess, AReleasedHandleLeavesNoZombie) {
  pid_t pid;
  {
    SpawnOptions options;
    options.program = "/bin/sleep";
    options.arguments = {"600"};
    auto child = spawn_child(options);
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  // Released without a stop: the process keeps running...
  EXPECT_FALSE(process_gone(pid));
  ::kill(pid, SIGKILL);
  // ...and once it ends its exit is collected in the background (a zombie would still exist).
  EXPECT_TRUE(test::eventually([&] { return process_gone(pid); }, 10s));
}

}  // namespace
}  // namespace pellum
