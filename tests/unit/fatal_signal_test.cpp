// Deaths of the whole process: fatal signals and std::terminate write their record, then the
// process ends as it would have without the record.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "fixtures/files.h"
#include "fixtures/temp_home.h"
#include "core/panic_record.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;

using test::read_text;

// Each search restarts one byte past the previous match, so overlapping occurrences are counted
// too.
size_t count_of(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Volatile, so the compiler cannot treat the recursion as endless and drop or fold it.
volatile bool keep_recursing = true;

// Several things keep every level a real stack frame so that recursion runs until the stack is
// exhausted. Inlining is forbidden, each call holds a 1024-byte volatile array, and frame[0] is
// used after the recursive call returns, which stops it becoming a loop.
__attribute__((noinline)) int overflow(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (keep_recursing) return overflow(depth + 1) + frame[0];
  return frame[0];
}

class FatalSignalTest : public testing::Test {
 protected:
  // The fast style runs each death statement in a forked child without running the test binary
  // again.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  // A sanitizer build takes a memory fault made on purpose for a finding of its own, and reports
  // it instead of letting the signal arrive.
  static bool faults_are_the_sanitizers() {
#ifdef PELLUM_SANITIZER
    return true;
#else
    return false;
#endif
  }
  std::string log() const { return read_text(dir_ / "shell.log"); }
  // The hook writes shell.log into this per-test directory, and the parent reads it after the
  // child has died.
  test::TempDir dir_{"fatal"};
};

TEST_F(FatalSignalTest, SegmentationFaultIsRecordedAndKillsTheProcessBySignal) {
  if (faults_are_the_sanitizers()) GTEST_SKIP() << "built with a sanitizer";
  // The hook is installed only inside the child, so the parent's own signal handling stays
  // untouched.
  EXPECT_EXIT(
      {
        install_panic_hook(dir_);
        volatile int* nowhere = nullptr;
        *nowhere = 1;
      },
      testing::KilledBySignal(SIGSEGV), "");
  const std::string record = log();
  EXPECT_TRUE(record.starts_with("PANIC panicked at <fatal signal>:0:0:\nfatal signal SIGSEGV at address 0x0\n"))
      << record;
  EXPECT_TRUE(record.ends_with("\n\n")) << record;
  // The two header lines plus the closing blank line give at most three line breaks. Any more
  // means the backtrace was written.
  EXPECT_GT(count_of(record, "\n"), 3u) << "the backtrace is missing";
}

// The overflowed stack has no room left, so the record can only be written if the handler runs
// elsewhere.
TEST_F(FatalSignalTest, StackOverflowIsRecordedOnTheSignalStack) {
  if (faults_are_the_sanitizers()) GTEST_SKIP() << "built with a sanitizer";
  EXPECT_EXIT(
      {
        install_panic_hook(dir_);
        overflow(1);
      },
      testing::KilledBySignal(SIGSEGV), "");
  EXPECT_TRUE(log().starts_with("PANIC panicked at <fatal signal>:0:0:\nfatal signal SIGSEGV")) << log();
}

TEST_F(FatalSignalTest, AbortIsRecordedAndEndsTheProcessByAbort) {
  EXPECT_EXIT(
      {
        install_panic_hook(dir_);
        std::abort();
      },
      testing::KilledBySignal(SIGABRT), "");
  EXPECT_TRUE(log().starts_with("PANIC panicked at <fatal signal>:0:0:\nfatal signal SIGABRT\n")) << log();
}

// An exception escaping a thread reaches std::terminate, whose record carries the exception's
// message. The abort that follows must not write a second record.
TEST_F(FatalSignalTest, TerminateIsRecordedOnceWithTheEscapedException) {
  EXPECT_EXIT(
      {
        install_panic_hook(dir_);
        std::thread([] { throw std::runtime_error("escaped the main loop"); }).join();
      },
      testing::KilledBySignal(SIGABRT), "escaped the main loop");
  const std::string record = log();
  EXPECT_TRUE(record.starts_with("PANIC panicked at std::terminate:0:0:\nescaped the main loop\n")) << record;
  EXPECT_EQ(count_of(record, "PANIC "), 1u) << "the abort after terminate was recorded again";
}

}  // namespace
}  // namespace pellum
