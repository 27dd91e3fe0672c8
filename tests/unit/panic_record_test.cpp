/*
 * Follows a panic from its information to the line written to shell.log. format_panic_info builds
 * "panicked at file:line:column" and adds ":\n" plus the message only for a text payload.
 * panic_record puts "PANIC" in front and adds the backtrace and one closing line break. panic_hook
 * appends that record to the directory's shell.log and then calls the hook it replaced. The
 * fixture chains it in front of a recording hook, so a test waiting on next_panic knows the log is
 * already written. Panics come from runtime tasks and plain threads, and the runtime and the shell
 * are checked to keep answering.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "agent_supervision/readiness.h"
#include "desktop/headless/headless_app.h"
#include "fixtures/files.h"
#include "fixtures/headless_config.h"
#include "fixtures/temp_home.h"
#include "shell/dispatcher.h"
#include "core/panic_record.h"
#include "support/async.h"
#include "support/thread.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;

using test::read_text;

// An empty message still adds ":\n". Only a missing payload (nullopt) ends right after the column.
TEST(FormatPanicInfo, MessageFollowsOnlyForTextPayloads) {
  struct Case {
    const char* name;
    panic::PanicInfo info;
    std::string expected;
  };
  const Case cases[] = {
      {"text payload", {"src/shell/setup.cpp", 42, 7, "boom"}, "panicked at src/shell/setup.cpp:42:7:\nboom"},
      {"empty text is still text", {"a.cpp", 1, 2, ""}, "panicked at a.cpp:1:2:\n"},
      {"non-text payload ends with the column", {"a.cpp", 10, 3, std::nullopt}, "panicked at a.cpp:10:3"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_panic_info(c.info), c.expected) << c.name;
}

// The backtrace has no trailing newline of its own, so panic_record's single closing "\n" ends the
// record. With a text payload, the message line comes before the backtrace.
TEST(PanicRecord, FrameIsPanicInformationThenBacktraceThenLineBreak) {
  const std::string backtrace = capture_backtrace();
  ASSERT_FALSE(backtrace.empty());
  EXPECT_NE(backtrace.back(), '\n');
  // Innermost first, named although the executable exports no symbols.
  EXPECT_TRUE(backtrace.starts_with("   0: pellum::capture_backtrace")) << backtrace;
  EXPECT_EQ(panic_record({"f.cpp", 3, 4, "m"}, backtrace),
            "PANIC panicked at f.cpp:3:4:\nm\n" + backtrace + "\n");
  EXPECT_EQ(panic_record({"f.cpp", 3, 4, std::nullopt}, "bt"), "PANIC panicked at f.cpp:3:4\nbt\n");
}

// Installs the hook that writes into a directory of its own and waits for the previous hook,
// which runs after the record was written.
class PanicHookTest : public testing::Test {
 protected:
  // Order matters here. set_hook installs the recording hook and keeps the old one in saved_.
  // chain_hook then wraps it, so panic_hook writes the record first and calls the recording hook
  // as its previous one.
  void SetUp() override {
    saved_ = panic::set_hook([this](const panic::PanicInfo& info) {
      std::optional<std::promise<void>> waiting;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(info);
        // exchange takes the promise out, so one next_panic is fulfilled by one panic only. A
        // panic with no one waiting just adds to seen_.
        waiting = std::exchange(waiting_, std::nullopt);
      }
      // Told last, with the lock released: the test may end and take this fixture with it.
      if (waiting) waiting->set_value();
    });
    panic::chain_hook([&](panic::Hook previous) { return panic_hook(dir_, std::move(previous)); });
  }
  // Restores the hook that was set before SetUp, dropping both chained hooks.
  void TearDown() override {
    panic::set_hook(std::move(saved_));
  }
  // Must be called before the panic is raised. Otherwise the hook finds no promise and wait on the
  // returned future never returns.
  std::future<void> next_panic() {
    std::lock_guard lock(mutex_);
    waiting_.emplace();
    return waiting_->get_future();
  }
  std::string log() const { return read_text(dir_ / "shell.log"); }

  test::TempDir dir_{"panic"};
  panic::Hook saved_;
  std::mutex mutex_;
  std::optional<std::promise<void>> waiting_;
  std::vector<panic::PanicInfo> seen_;
};

TEST_F(PanicHookTest, PanicInATaskIsRecordedWithItsLocationAndTheTaskEndsAlone) {
  auto recorded = next_panic();
  // Taken inside the task body, so the expected location is the exact point of the raise.
  std::source_location where;
  runtime::spawn_fn(
      [&where]() -> Task<void> {
        where = std::source_location::current(); panic::raise("task failed", where);
        co_return;
      },
      "failing task");
  recorded.wait();

  const std::string expected_first = "PANIC panicked at " + std::string(where.file_name()) + ":" +
                                     std::to_string(where.line()) + ":" +
                                     std::to_string(where.column()) + ":\ntask failed\n";
  const std::string record = log();
  EXPECT_TRUE(record.starts_with(expected_first)) << record;
  EXPECT_TRUE(record.ends_with("\n"));
  // The record must be longer than the first line plus the closing break, meaning a backtrace is
  // present.
  EXPECT_GT(record.size(), expected_first.size() + 1) << "the backtrace is missing";
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].message, "task failed");

  // The runtime goes on serving.
  EXPECT_EQ(runtime::block_on([]() -> Task<int> { co_return 7; }()), 7);
}

TEST_F(PanicHookTest, ForeignPayloadsAreLocatedAtTheTaskAndTextOnlyWhenText) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string expected_first;
  };
  // An exception thrown in a task has no source location, so the task's name "worker" stands as
  // the file, with line and column 0. A std::exception's what() and a thrown std::string count as
  // text; an int does not.
  const Case cases[] = {
      {"std::exception", [] { throw std::runtime_error("bad"); }, "PANIC panicked at worker:0:0:\nbad\n"},
      {"a string", [] { throw std::string("text"); }, "PANIC panicked at worker:0:0:\ntext\n"},
      {"not text", [] { throw 42; }, "PANIC panicked at worker:0:0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hook appends, so the log is removed first and starts_with sees only this case's record.
    fsys::remove(dir_ / "shell.log");
    auto recorded = next_panic();
    runtime::spawn_fn([fail = c.fail]() -> Task<void> { fail(); co_return; }, "worker");
    recorded.wait();
    EXPECT_TRUE(log().starts_with(c.expected_first)) << log();
  }
}

TEST_F(PanicHookTest, PanicOnAPlainThreadEndsThatThreadOnly) {
  auto recorded = next_panic();
  auto thread = spawn_thread("focus step", [] { throw std::logic_error("lost"); });
  ASSERT_TRUE(thread.has_value()) << thread.error();
  recorded.wait();
  thread->join();
  // A plain thread's record names it as "thread " followed by its name, again at 0:0.
  EXPECT_TRUE(log().starts_with("PANIC panicked at thread focus step:0:0:\nlost\n")) << log();
}

TEST_F(PanicHookTest, UnopenableLogLosesTheRecordButThePreviousHookRuns) {
  // The record is lost, but the previous hook still runs. That is why wait returns and seen_ holds
  // one panic.
  fsys::create_directory(dir_ / "shell.log");  // a directory cannot be opened for appending
  auto recorded = next_panic();
  runtime::spawn_fn([]() -> Task<void> { panic::raise("x"); co_return; });
  recorded.wait();
  EXPECT_EQ(seen_.size(), 1u);
}

TEST(PanicHookInstalled, TaskPanicIsRecordedAndTheShellStillAnswersCommands) {
  const test::TempDir dir("panic");
  std::promise<void> recorded;
  auto saved = panic::set_hook([&](const panic::PanicInfo&) { recorded.set_value(); });
  // install_panic_hook chains onto the hook set just above, so recorded is fulfilled once the log
  // has been written.
  install_panic_hook(dir);

  desktop::headless::HeadlessApp app(test::app_config(), test::command_handlers());
  app.manage(std::make_shared<ShellState>());

  runtime::spawn_fn([]() -> Task<void> { panic::raise("agent start-up failed"); co_return; }, "agent start-up");
  recorded.get_future().wait();
  EXPECT_TRUE(read_text(dir / "shell.log").starts_with("PANIC panicked at ")) ;
  EXPECT_NE(read_text(dir / "shell.log").find(":\nagent start-up failed\n"), std::string::npos);

  // After the task's panic, the same app still answers a command.
  auto answer = app.invoke("get_shell_info").get();
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value["agentdUrl"], "http://127.0.0.1:8767");

  panic::set_hook(std::move(saved));
}

}  // namespace
}  // namespace pellum
