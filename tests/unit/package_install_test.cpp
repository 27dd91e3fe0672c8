/*
 * Tests install_package, which reads a tar.gz from an open descriptor, unpacks it beside an
 * install tree and swaps the new tree in, along with its entry-path and link-target checks and the
 * removal of update leftovers. The PackageInstall fixture builds an old tree holding an executable
 * reading "old", a lib directory and the installer's marker, and siblings() shows whether anything
 * was left beside it. The root-only test installs from a forked child switched to another user, to
 * check which trees that user may replace.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "fixtures/files.h"
#include "fixtures/temp_home.h"
#include "fixtures/update_package.h"
#include "updates/package_install.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;
using test::TarEntry;
using Kind = TarEntry::Kind;

using test::read_text;

// A package as the updater holds it: a file open for reading (removed once opened).
class OpenPackage {
 public:
  // mkstemp both creates and opens the file; unlinking it at once leaves the descriptor as the
  // only way to the bytes, and the file goes when it is closed.
  explicit OpenPackage(const std::string& bytes) {
    char path[] = "/tmp/pellum-package-XXXXXX";
    fd_ = ::mkstemp(path);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::unlink(path);
  }
  ~OpenPackage() { ::close(fd_); }
  // Lets an OpenPackage be passed wherever install_package expects a descriptor.
  operator int() const { return fd_; }

 private:
  int fd_ = -1;
};

// Whole ".." components are refused wherever they stand, while names merely containing two dots,
// such as "a..b", pass; "./" and "/./" are accepted.
TEST(PackageEntryPaths, OnlyNamesInsideTheTreeAreAccepted) {
  struct Case {
    std::string path;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{
           {"pellum", true},
           {"./pellum", true},
           {"lib/x.so", true},
           {"a/./b", true},
           {"a..b/c..", true},
           {"", false},
           {"/etc/passwd", false},
           {"../x", false},
           {"a/../../x", false},
           {"a/..", false},
           {"..", false},
       })
    EXPECT_EQ(check_entry_path(c.path).has_value(), c.ok) << c.path;
}

// Targets are resolved from the link's own directory: from lib, "b/../../../x" goes to lib/b, lib,
// the root and then above it, so it is refused, while "../lib/b.so" stays inside.
TEST(PackageLinkTargets, LinksMustStayBelowTheTreeRoot) {
  struct Case {
    std::string entry;
    std::string target;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{
           {"current", "pellum", true},
           {"lib/a.so", "../lib/b.so", true},
           {"lib/deep/a", "../../pellum", true},
           {"lib/a", "./b", true},
           {"up", "..", false},
           {"lib/a", "../../x", false},
           {"lib/a", "b/../../../x", false},
           {"abs", "/usr/bin/sh", false},
           {"empty", "", false},
       })
    EXPECT_EQ(check_link_target(c.entry, c.target).has_value(), c.ok) << c.entry << " -> " << c.target;
}

// An installed tree beside which packages are unpacked.
class PackageInstall : public testing::Test {
 protected:
  void SetUp() override {
    // The tree is root_/pellum with an executable named pellum inside it.
    location_ = {root_ / "pellum", "pellum"};
    fsys::create_directories(location_.dir / "lib");
    std::ofstream(location_.dir / "pellum") << "old";
    // owner_all gives the old executable mode 0700, so the 0755 checked after install can only
    // come from the package.
    fsys::permissions(location_.dir / "pellum", fsys::perms::owner_all);
    std::ofstream(location_.dir / std::string(INSTALL_TREE_MARKER));
  }
  // Entries beside the install tree once an install ended: none left behind.
  std::vector<std::string> siblings() const {
    std::vector<std::string> names;
    for (const auto& e : fsys::directory_iterator(root_)) names.push_back(e.path().filename().string());
    return names;
  }
  test::TempDir root_{"install"};
  InstallLocation location_;
};

TEST_F(PackageInstall, SwapsInTheNewTreeAndRemovesTheOld) {
  auto package = test::make_tar_gz({{Kind::dir, "./", "", 0755},
                                    {Kind::file, "./pellum", "new", 0755},
                                    {Kind::dir, "./share", "", 0755},
                                    {Kind::file, "./share/data.txt", "data"},
                                    {Kind::symlink, "./share/link", "../pellum"},
                                    {Kind::hardlink, "./share/again.txt", "share/data.txt"}});
  // The temporary OpenPackage lives until the end of this statement, so its descriptor stays open
  // for the whole install.
  auto ok = install_package(OpenPackage(package), location_);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(read_text(location_.dir / "pellum"), "new");
  EXPECT_EQ(static_cast<int>(fsys::status(location_.dir / "pellum").permissions()), 0755);
  // The link resolves to the new executable, so it was unpacked as a link relative to share.
  EXPECT_EQ(read_text(location_.dir / "share" / "link"), "new");
  EXPECT_EQ(read_text(location_.dir / "share" / "again.txt"), "data");
  // The old tree is replaced whole: its lib directory does not survive into the new tree.
  EXPECT_FALSE(fsys::exists(location_.dir / "lib"));
  // No temporary or old tree remains beside the installed one.
  EXPECT_EQ(siblings(), std::vector<std::string>{"pellum"});
  // The new tree is marked as ours, so the next update may replace it in turn.
  EXPECT_TRUE(fsys::is_regular_file(location_.dir / std::string(INSTALL_TREE_MARKER)));
}

TEST_F(PackageInstall, ADirectoryNotMarkedAsAnInstallTreeIsNeverReplaced) {
  // As if the shell had been placed straight into a shared directory such as /usr/bin.
  fsys::remove(location_.dir / std::string(INSTALL_TREE_MARKER));
  auto result = install_package(OpenPackage(test::make_tar_gz({{Kind::file, "pellum", "new", 0755}})), location_);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("is not a Pellum install tree"), std::string::npos) << result.error();
  EXPECT_EQ(read_text(location_.dir / "pellum"), "old");
  EXPECT_TRUE(fsys::is_directory(location_.dir / "lib"));
  EXPECT_EQ(siblings(), std::vector<std::string>{"pellum"});
}

TEST_F(PackageInstall, RefusedPackagesLeaveTheOldTreeAndNoTraces) {
  struct Case {
    const char* name;
    std::string package;
  };
  // Each package either cannot be read, names a path or link leaving the tree, lacks an executable
  // named pellum, or brings its own marker.
  const std::vector<Case> cases{
      {"not an archive", "plain bytes"},
      {"absolute path", test::make_tar_gz({{Kind::file, "pellum", "new", 0755}, {Kind::file, "/tmp/pellum-evil", "x"}})},
      {"dot-dot path", test::make_tar_gz({{Kind::file, "pellum", "new", 0755}, {Kind::file, "../evil", "x"}})},
      {"link out of the tree", test::make_tar_gz({{Kind::file, "pellum", "new", 0755}, {Kind::symlink, "l", "../.."}})},
      {"link through a link", test::make_tar_gz({{Kind::file, "pellum", "new", 0755},
                                                 {Kind::symlink, "d", "."},
                                                 {Kind::symlink, "e", "d/../.."}})},
      {"hard link out of the tree", test::make_tar_gz({{Kind::file, "pellum", "new", 0755},
                                                       {Kind::hardlink, "h", "../pellum/pellum"}})},
      {"write through a link", test::make_tar_gz({{Kind::file, "pellum", "new", 0755},
                                                  {Kind::symlink, "out", "lib"},
                                                  {Kind::file, "out/x", "x"}})},
      {"no executable", test::make_tar_gz({{Kind::file, "readme", "x"}})},
      {"executable not executable", test::make_tar_gz({{Kind::file, "pellum", "new", 0644}})},
      // The marker is the installer's: a package's own would be written through (a link to one
      // of the package's files) or would mark a tree the installer never checked.
      {"its own marker", test::make_tar_gz({{Kind::file, "pellum", "new", 0755}, {Kind::file, ".pellum-install", ""}})},
      {"marker linked to its executable", test::make_tar_gz({{Kind::file, "pellum", "new", 0755},
                                                             {Kind::symlink, "./.pellum-install", "pellum"}})},
      {"marker hard-linked", test::make_tar_gz({{Kind::file, "pellum", "new", 0755},
                                                {Kind::hardlink, ".pellum-install", "pellum"}})},
      {"marker as a directory", test::make_tar_gz({{Kind::file, "pellum", "new", 0755},
                                                   {Kind::dir, ".pellum-install/", "", 0755}})},
  };
  for (const auto& c : cases) {
    auto result = install_package(OpenPackage(c.package), location_);
    EXPECT_FALSE(result.has_value()) << c.name;
    if (!result) {
      EXPECT_TRUE(result.error().starts_with("install failed: ")) << result.error();
    }
    EXPECT_EQ(read_text(location_.dir / "pellum"), "old") << c.name;
    EXPECT_TRUE(fsys::is_directory(location_.dir / "lib")) << c.name;
    EXPECT_EQ(siblings(), std::vector<std::string>{"pellum"}) << c.name;
  }
  // Nothing from the absolute entry reached that real path.
  EXPECT_FALSE(fsys::exists("/tmp/pellum-evil"));
}

// The answer of `install_package` when this process acts as user `uid`, run in a child that
// switches to that user for good ("" on success).
std::string install_as(uid_t uid, int package, const InstallLocation& location) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  // The child switches user for good, so the switch cannot leak back into the test process.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string answer = "cannot switch user";
    // Group first: once the user id is no longer root, the process can no longer change its
    // groups.
    if (::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0) {
      auto result = install_package(package, location);
      answer = result ? "" : result.error();
    }
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent closed its own write end above, so the read loop ends at end of file once the child
  // has exited.
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  // waitpid reaps the child; its exit status is not used.
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer;
}

TEST_F(PackageInstall, OnlyATreeThisUserCanTakeApartIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root (the child switches with setresuid)";
  constexpr uid_t user = 65534;  // nobody
  // lchown changes links themselves rather than what they point to.
  auto own = [&](const fsys::path& path) { ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path; };
  auto own_tree = [&](const fsys::path& tree) {
    own(tree);
    for (const auto& e : fsys::recursive_directory_iterator(tree)) own(e.path());
  };
  struct Case {
    const char* name;
    // Given the case's directory (holding the tree) and the tree; returns the directory that
    // keeps the user out, or "" when the install may go ahead.
    std::function<fsys::path(const fsys::path&, const fsys::path&)> arrange;
  };
  // The first case alone leaves nothing blocking; in each other case the refusal message must name
  // exactly the directory arrange returned.
  const std::vector<Case> cases{
      {"the user's own tree", [&](const fsys::path& dir, const fsys::path& tree) {
         own(dir);
         own_tree(tree);
         return fsys::path();
       }},
      {"a tree of another user in the user's directory", [&](const fsys::path& dir, const fsys::path& tree) {
         own(dir);
         return tree;
       }},
      {"a directory of another user inside the user's tree", [&](const fsys::path& dir, const fsys::path& tree) {
         own(dir);
         own_tree(tree);
         // lib is the user's, but the deep directory created inside it stays root's.
         fsys::create_directories(tree / "lib" / "deep");
         ::lchown((tree / "lib").c_str(), user, user);
         return tree / "lib" / "deep";
       }},
      {"a directory the user may write but not list", [&](const fsys::path& dir, const fsys::path& tree) {
         own(dir);
         own_tree(tree);
         // Without read permission the user cannot list lib and so cannot remove what is in it.
         fsys::permissions(tree / "lib", fsys::perms::owner_write | fsys::perms::owner_exec);
         return tree / "lib";
       }},
      {"the user's tree in a directory of another user", [&](const fsys::path& dir, const fsys::path& tree) {
         // The case directory stays root's, so the user cannot rename or remove the tree inside
         // it.
         own_tree(tree);
         return dir;
       }},
  };
  // The user must reach the cases' directories.
  fsys::permissions(root_.path(), fsys::perms::owner_all | fsys::perms::group_exec | fsys::perms::others_exec);
  const std::string package = test::make_tar_gz({{Kind::file, "pellum", "new", 0755}});
  int n = 0;
  for (const auto& c : cases) {
    const fsys::path dir = root_.path() / ("case" + std::to_string(n++));
    fsys::create_directories(dir / "pellum" / "lib");
    // Others may pass through the case directory, though only its owner may write in it.
    fsys::permissions(dir, fsys::perms::owner_all | fsys::perms::group_exec | fsys::perms::others_exec);
    std::ofstream(dir / "pellum" / "pellum") << "old";
    fsys::permissions(dir / "pellum" / "pellum", fsys::perms::owner_all);
    std::ofstream(dir / "pellum" / std::string(INSTALL_TREE_MARKER));
    // arrange runs after the tree is built, so its ownership changes cover every entry made so
    // far.
    const fsys::path blocked = c.arrange(dir, dir / "pellum");

    // The descriptor opened here is inherited by the child across fork and stays readable after it
    // switches user.
    const std::string answer = install_as(user, OpenPackage(package), {dir / "pellum", "pellum"});
    std::vector<std::string> beside;
    for (const auto& e : fsys::directory_iterator(dir)) beside.push_back(e.path().filename().string());
    // Whether the install succeeds or not, nothing may be left beside the tree.
    EXPECT_EQ(beside, std::vector<std::string>{"pellum"}) << c.name;
    if (blocked.empty()) {
      EXPECT_EQ(answer, "") << c.name;
      EXPECT_EQ(read_text(dir / "pellum" / "pellum"), "new") << c.name;
    } else {
      EXPECT_EQ(answer, "install failed: " + blocked.string() + " is not writable by this user") << c.name;
      EXPECT_EQ(read_text(dir / "pellum" / "pellum"), "old") << c.name;
      EXPECT_TRUE(fsys::is_directory(dir / "pellum" / "lib")) << c.name;
    }
  }
}

// Only directories named .pellum.update- followed by six letters or digits, with or without .old,
// count as leftovers; other lengths, other prefixes, a plain file and a symlink of the same form
// stay.
TEST_F(PackageInstall, LeftoversOfEarlierInstallsAreRemovedAndNothingElse) {
  const std::vector<std::string> leftovers{".pellum.update-a1B2c3", ".pellum.update-Zz9yY8.old"};
  const std::vector<std::string> strangers{".pellum.update-toolong", ".other.update-a1B2c3", "pellum.update-a1B2c3",
                                           ".pellum.update-abc"};
  for (const auto& name : leftovers) {
    fsys::create_directories(root_.path() / name / "share");
    std::ofstream(root_.path() / name / "share" / "x") << "x";
  }
  for (const auto& name : strangers) fsys::create_directories(root_.path() / name);
  std::ofstream(root_.path() / ".pellum.update-f1le00") << "a file of that name is not ours";
  // A link of leftover form pointing at the live tree; following it would delete the tree.
  fsys::create_directory_symlink(location_.dir, root_.path() / ".pellum.update-l1nk00");

  EXPECT_EQ(remove_install_leftovers(location_), std::vector<fsys::path>{});
  auto left = siblings();
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = strangers;
  // Only the two leftovers disappear: the strangers, the tree, the file and the link remain.
  expected.insert(expected.end(), {"pellum", ".pellum.update-f1le00", ".pellum.update-l1nk00"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(read_text(location_.dir / "pellum"), "old");  // the link was not followed
}

}  // namespace
}  // namespace pellum
