/*
 * Tests the file helpers and uuid::v4. write_file_replacing writes the exact bytes, with the
 * requested mode filtered by the process creation mask. Through a relative symlink it replaces the
 * link's target and leaves the link in place. Both it and read_file report failures as the
 * system's error text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "fixtures/temp_home.h"
#include "support/fs.h"
#include "support/uuid.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;

class FsTest : public testing::Test {
 protected:
  test::TempDir dir_{"fs"};
};

TEST_F(FsTest, ReplacingWritesTheBytesWithTheCallersMode) {
  const fsys::path path = dir_ / "config.json";
  std::ofstream(path) << "old content that is longer";
  // The old file is set to 0600 so the test can show that this mode is not carried over.
  chmod(path.c_str(), 0600);
  // Under mask 022 the requested 0666 becomes 0644. The mask is restored straight after the write.
  const mode_t saved = umask(022);
  // The embedded NUL shows that the bytes are written by count, not as a C string.
  auto written = fs::write_file_replacing(path, std::string("a\0b", 3), 0666);
  umask(saved);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(fs::read_file(path), std::string("a\0b", 3));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "the creation mask applies, the old mode does not";
}

TEST_F(FsTest, RelativeLinkTargetsAreReplacedBesideTheLink) {
  fsys::create_directories(dir_ / "real");
  std::ofstream(dir_ / "real" / "f") << "old";
  // The target is relative, so it must be resolved from the link's directory, not from the working
  // directory.
  fsys::create_symlink("real/f", dir_ / "link");
  ASSERT_TRUE(fs::write_file_replacing(dir_ / "link", "new", 0600).has_value());
  EXPECT_TRUE(fsys::is_symlink(dir_ / "link"));
  EXPECT_EQ(fs::read_file(dir_ / "real" / "f"), "new");
}

TEST_F(FsTest, FailuresCarryTheSystemText) {
  EXPECT_EQ(fs::read_file(dir_ / "missing"), std::unexpected(std::string("No such file or directory")));
  EXPECT_EQ(fs::write_file_replacing(dir_ / "no" / "f", "x", 0600),
            std::unexpected(std::string("No such file or directory")));
  EXPECT_FALSE(fs::read_file(dir_).has_value());  // a directory
}

// The hyphenated form has 36 characters, with hyphens at 8, 13, 18 and 23. Position 14 holds the
// version digit 4, and position 19 holds a variant digit from 8, 9, a or b. simple() gives the
// same 32 lowercase hex digits without hyphens, and two calls differ.
TEST(Uuid, Version4FormsAndFreshness) {
  auto a = uuid::v4();
  auto b = uuid::v4();
  EXPECT_NE(a.bytes, b.bytes);
  const std::string h = a.hyphenated();
  ASSERT_EQ(h.size(), 36u);
  EXPECT_EQ(h[8], '-');
  EXPECT_EQ(h[13], '-');
  EXPECT_EQ(h[14], '4');
  EXPECT_EQ(h[18], '-');
  EXPECT_NE(std::string("89ab").find(h[19]), std::string::npos);
  EXPECT_EQ(h[23], '-');
  std::string without = h;
  std::erase(without, '-');
  EXPECT_EQ(a.simple(), without);
  for (char c : without) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
}

}  // namespace
}  // namespace pellum
