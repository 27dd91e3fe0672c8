/*
 * Checks rotate_log, which shifts shell.log up through its numbered generations .1 to .3 once the
 * live file is larger than a byte limit. Each test writes files into one temporary directory and
 * reads the outcome back through generations(), so a whole directory state is compared as one
 * vector. The cases cover the boundary at the limit, gaps among the generations, a missing live
 * file and a step that cannot be carried out.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/temp_home.h"
#include "core/log_rotation.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;

class LogRotationTest : public testing::Test {
 protected:
  void write(const std::string& name, const std::string& content) {
    // The stream is a temporary, so the file is written and closed before this function returns.
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  // The content of each of shell.log, .1, .2, .3 ("-" when missing).
  std::vector<std::string> generations() const {
    std::vector<std::string> out;
    for (const char* name : {"shell.log", "shell.log.1", "shell.log.2", "shell.log.3"}) {
      std::ifstream in(dir_ / name, std::ios::binary);
      if (!in) {
        out.push_back("-");
        continue;
      }
      std::string content((std::istreambuf_iterator<char>(in)), {});
      // Contents longer than 8 bytes are summarised by size, so 101 bytes of 'x' read as
      // "live101", while short markers such as "g1" stay as written.
      out.push_back(content.size() > 8 ? "live" + std::to_string(content.size()) : content);
    }
    return out;
  }
  test::TempDir dir_{"rotation"};
};

TEST_F(LogRotationTest, RotatesOnlyStrictlyAboveTheLimit) {
  struct Case {
    const char* name;
    size_t live_size;
    std::vector<const char*> older;  // content of generations 1..3 present before ("" = absent)
    std::vector<std::string> expected;
  };
  const size_t limit = 100;
  const Case cases[] = {
      {"exactly the limit stays", limit, {"g1", "g2", "g3"}, {"live100", "g1", "g2", "g3"}},
      {"one byte above moves every generation up", limit + 1, {"g1", "g2", "g3"},
       {"-", "live101", "g1", "g2"}},
      {"only the live file gives exactly NAME.1", limit + 1, {"", "", ""},
       {"-", "live101", "-", "-"}},
      {"a gap in the generations is kept", limit + 1, {"g1", "", "g3"},
       {"-", "live101", "g1", "-"}},
      {"only generation 2 present", limit + 1, {"", "g2", ""}, {"-", "live101", "-", "g2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one directory, so it is emptied before each case.
    for (const auto& entry : fsys::directory_iterator(dir_)) fsys::remove(entry.path());
    write("shell.log", std::string(c.live_size, 'x'));
    // An empty string in older leaves that generation absent; the test is whether its first
    // character is the terminating zero.
    for (int g = 0; g < 3; ++g)
      if (*c.older[g]) write("shell.log." + std::to_string(g + 1), c.older[g]);
    rotate_log(dir_ / "shell.log", limit);
    EXPECT_EQ(generations(), c.expected);
  }
}

TEST_F(LogRotationTest, ShellLogLimitIsTwoMebibytes) {
  write("shell.log", std::string(SHELL_LOG_MAX_BYTES, 'x'));
  // At exactly the limit nothing moves; the appended byte then puts the file one above it, and the
  // whole file becomes generation 1.
  rotate_log(dir_ / "shell.log", SHELL_LOG_MAX_BYTES);
  EXPECT_TRUE(fsys::exists(dir_ / "shell.log"));
  std::ofstream(dir_ / "shell.log", std::ios::app | std::ios::binary) << 'x';
  rotate_log(dir_ / "shell.log", SHELL_LOG_MAX_BYTES);
  EXPECT_FALSE(fsys::exists(dir_ / "shell.log"));
  EXPECT_EQ(fsys::file_size(dir_ / "shell.log.1"), SHELL_LOG_MAX_BYTES + 1);
}

TEST_F(LogRotationTest, MissingFileDoesNothing) {
  write("shell.log.1", "g1");
  // A limit of 0 would rotate any existing file, so only the absence of the live file keeps
  // generation 1 in place.
  rotate_log(dir_ / "shell.log", 0);
  EXPECT_EQ(generations(), (std::vector<std::string>{"-", "g1", "-", "-"}));
}

TEST_F(LogRotationTest, AFailedStepDoesNotStopTheNext) {
  // NAME.3 is a non-empty directory: it can neither be deleted nor be replaced by NAME.2, but
  // generation 1 and the live file still move.
  fsys::create_directories(dir_ / "shell.log.3" / "keep");
  write("shell.log.2", "g2");
  write("shell.log.1", "g1");
  write("shell.log", std::string(10, 'x'));
  // The live file holds 10 bytes against a limit of 5, so rotation is due.
  rotate_log(dir_ / "shell.log", 5);
  EXPECT_TRUE(fsys::is_directory(dir_ / "shell.log.3"));
  // NAME.1 replaced NAME.2, which could not move away.
  std::ifstream in(dir_ / "shell.log.2");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "g1");
  EXPECT_EQ(fsys::file_size(dir_ / "shell.log.1"), 10u);
  EXPECT_FALSE(fsys::exists(dir_ / "shell.log"));
}

}  // namespace
}  // namespace pellum
