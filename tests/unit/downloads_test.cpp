/*
 * Tests how suggested download names are cleaned and numbered, and runs the save_download command
 * end to end. SaveDownload points XDG_DOWNLOAD_DIR at a folder two levels below a fresh mkdtemp
 * directory before the headless shell starts, so the command must create that folder; TearDown
 * removes the whole tree. The tests expect a save never to overwrite anything or follow a link, to
 * honour the umask, and to leave no file behind when decoding or writing fails.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include <filesystem>
#include <fstream>

#include "shell/downloads.h"
#include "shell_headless_fixture.h"
#include "support/fs.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;

// Cleaning keeps only the text after the last slash or backslash. It drops control characters (C0,
// DEL, C1) and colons, strips leading dots and Unicode white space at both ends, and falls back to
// "download" when nothing is left. For example, "../../.bashrc" keeps ".bashrc" and then loses the
// dot to give "bashrc".
TEST(DownloadNaming, CleansTheSuggestedName) {
  struct Case { std::string suggested; std::string name; };
  for (const auto& c : std::vector<Case>{
           {"report.pdf", "report.pdf"},
           {"dir/x", "x"},
           {"../../.bashrc", "bashrc"},
           {"a\\b", "b"},
           {"C:\\Users\\me\\notes.txt", "notes.txt"},
           {"folder/", "download"},
           {"we:ird\tname.txt", "weirdname.txt"},
           {"bell\x07\x7f.txt", "bell.txt"},
           {"c1\u0085\u009fend", "c1end"},
           {"\u00e9t\u00e9.txt", "\u00e9t\u00e9.txt"},  // letters beside the C1 range stay
           {"...hidden", "hidden"},
           {" ... ", "download"},
           {"\u3000name\u3000", "name"},  // Unicode white space at both ends
           {"", "download"},
           {"..", "download"},
       })
    EXPECT_EQ(download_file_name(c.suggested), c.name) << c.suggested;
}

// Number 0 leaves the name unchanged. Otherwise " (n)" goes before the last dot, or at the end
// when there is no dot. "archive.tar.gz" is numbered before ".gz" only, and "name." before its
// trailing dot.
TEST(DownloadNaming, NumbersBeforeTheLastDot) {
  struct Case { std::string name; std::string first; };
  for (const auto& c : std::vector<Case>{
           {"report.pdf", "report (1).pdf"},
           {"archive.tar.gz", "archive.tar (1).gz"},
           {"name.", "name (1)."},
           {"name", "name (1)"},
           {"download", "download (1)"},
       }) {
    EXPECT_EQ(numbered_file_name(c.name, 0), c.name);
    EXPECT_EQ(numbered_file_name(c.name, 1), c.first) << c.name;
  }
  EXPECT_EQ(numbered_file_name("report.pdf", 12), "report (12).pdf");
}

// A temporary Downloads folder that does not exist yet.
class SaveDownload : public ShellOnHeadless {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/pellum-downloads-XXXXXX";
    root_ = mkdtemp(tmpl);
    // The variable is set before the base SetUp starts the shell, so the shell sees this folder
    // from the start.
    setenv("XDG_DOWNLOAD_DIR", (root_ / "nested" / "Downloads").c_str(), 1);
    ShellOnHeadless::SetUp();
  }
  void TearDown() override {
    unsetenv("XDG_DOWNLOAD_DIR");
    fsys::remove_all(root_);
  }
  fsys::path folder() const { return root_ / "nested" / "Downloads"; }
  // Bytes are passed as plain ints so a test can send values outside 0..255 and reach the
  // decoder's range check.
  desktop::headless::Answer save(const std::string& name, std::vector<int> bytes) {
    return call("save_download", {{"filename", name}, {"data", bytes}});
  }
  // A failed read yields the text <missing>, so an absent file shows up plainly in a failed
  // comparison.
  static std::string content(const fsys::path& path) { return fs::read_file(path).value_or("<missing>"); }

  fsys::path root_;
};

TEST_F(SaveDownload, CreatesTheFolderAndAnswersThePath) {
  auto answer = save("docs/report.pdf", {'%', 'P', 'D', 'F'});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, (folder() / "report.pdf").string());
  EXPECT_EQ(content(folder() / "report.pdf"), "%PDF");
}

TEST_F(SaveDownload, EmptyDataGivesAnEmptyFile) {
  auto answer = save("empty.bin", {});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(fsys::exists(folder() / "empty.bin"));
  EXPECT_EQ(fsys::file_size(folder() / "empty.bin"), 0u);
}

// A directory named "report (1).pdf" already holds number 1. The second save therefore skips to 2,
// and the first file keeps its content.
TEST_F(SaveDownload, NeverReplacesWhatIsAlreadyThere) {
  fsys::create_directories(folder() / "report (1).pdf");  // a folder takes a name too
  ASSERT_TRUE(save("report.pdf", {'1'}).ok);
  auto second = save("report.pdf", {'2'});
  auto third = save("report.pdf", {'3'});
  EXPECT_EQ(second.value, (folder() / "report (2).pdf").string());
  EXPECT_EQ(third.value, (folder() / "report (3).pdf").string());
  EXPECT_EQ(content(folder() / "report.pdf"), "1");
  EXPECT_EQ(content(folder() / "report (2).pdf"), "2");
  EXPECT_EQ(content(folder() / "report (3).pdf"), "3");
}

// A dangling link still counts as a taken name. The save picks "notes (1).txt", and the link's
// target is never created.
TEST_F(SaveDownload, DoesNotWriteThroughALinkPlacedUnderTheName) {
  fsys::create_directories(folder());
  const fsys::path elsewhere = root_ / "elsewhere.txt";
  fsys::create_symlink(elsewhere, folder() / "notes.txt");  // dangling: nothing there yet
  auto answer = save("notes.txt", {'x'});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, (folder() / "notes (1).txt").string());
  EXPECT_FALSE(fsys::exists(elsewhere));
}

// Under umask 027 the expected 0640 means the file is created with 0666 before masking. The old
// mask is restored before any assertion, so a failure does not leave it changed.
TEST_F(SaveDownload, NewFileHonoursTheCreationMask) {
  const mode_t previous = umask(027);
  auto answer = save("private.txt", {'x'});
  umask(previous);
  ASSERT_TRUE(answer.ok) << answer.error;
  struct stat st{};
  ASSERT_EQ(stat((folder() / "private.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A decode failure answers before any folder is made. A plain file where the folder should be
// makes the save fail with a message.
TEST_F(SaveDownload, FailuresWriteNothing) {
  auto bad = save("x.bin", {1, 256});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "invalid args `data` for command `save_download`: invalid value: integer `256`, expected u8");
  fsys::create_directories(root_ / "nested");
  std::ofstream(folder()) << "a file where the folder should be";
  auto blocked = save("x.bin", {1});
  EXPECT_FALSE(blocked.ok);
  EXPECT_FALSE(blocked.error.empty());
  EXPECT_FALSE(fsys::exists(folder() / "x.bin"));
}

// A write that fails part-way (here the file-size limit, as a full disk would) answers the
// system's error and removes the part it wrote, so the retry gets the name unnumbered. It runs
// in a child process of its own, since the limit holds for the whole process; the child checks
// the folder itself and reports through its exit status and its last line.
TEST_F(SaveDownload, AWriteCutShortLeavesNoFileBehind) {
  // The threadsafe style starts the child by re-running the test binary up to this test instead of
  // forking a process that already has the app's threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // SIGXFSZ is ignored so that going past the 1000-byte limit makes the write fail with "File too
  // large" instead of killing the child. The 5000-byte save therefore fails part-way. The limit is
  // lifted before the retry, which must get the plain name at full size. _Exit skips destructors
  // and exit handlers in the child. The last argument is matched as a pattern against the child's
  // stderr.
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t unlimited = limit.rlim_cur;
        limit.rlim_cur = 1000;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
        auto cut = save("large.bin", std::vector<int>(5000, 'x'));
        const bool left_over = fsys::exists(folder() / "large.bin");
        limit.rlim_cur = unlimited;
        setrlimit(RLIMIT_FSIZE, &limit);
        auto retry = save("large.bin", std::vector<int>(5000, 'x'));
        const bool retry_named = retry.ok && retry.value == (folder() / "large.bin").string() &&
                                 fsys::file_size(folder() / "large.bin") == 5000;
        std::fprintf(stderr, "answer: %s; file left: %s; retry: %s\n", cut.ok ? "saved" : cut.error.c_str(),
                     left_over ? "yes" : "no", retry_named ? "large.bin" : "elsewhere");
        fsys::remove_all(root_);
        std::_Exit(!cut.ok && !left_over && retry_named ? 0 : 1);
      },
      testing::ExitedWithCode(0), "answer: File too large; file left: no; retry: large.bin");
}

}  // namespace
}  // namespace pellum
