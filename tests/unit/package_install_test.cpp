#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "fixtures/files.h"
#include "fixtures/temp_home.h"
#include "fixtures/update_package.h"
#include "updates/package_install.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;
using test::TarEntry;
using Kind = TarEntry::Kind;

std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}
using test::read_text;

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
    location_ = {root_ / "pellum", "pellum"};
    fsys::create_directories(location_.dir / "lib");
    std::ofstream(location_.dir / "pellum") << "old";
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
  auto ok = install_package(bytes(package), location_);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(read_text(location_.dir / "pellum"), "new");
  EXPECT_EQ(static_cast<int>(fsys::status(location_.dir / "pellum").permissions()), 0755);
  EXPECT_EQ(read_text(location_.dir / "share" / "link"), "new");
  EXPECT_EQ(read_text(location_.dir / "share" / "again.txt"), "data");
  EXPECT_FALSE(fsys::exists(location_.dir / "lib"));
  EXPECT_EQ(siblings(), std::vector<std::string>{"pellum"});
  // The new tree is marked as ours, so the next update may replace it in turn.
  EXPECT_TRUE(fsys::is_regular_file(location_.dir / std::string(INSTALL_TREE_MARKER)));
}

TEST_F(PackageInstall, ADirectoryNotMarkedAsAnInstallTreeIsNeverReplaced) {
  // As if the shell had been placed straight into a shared directory such as /usr/bin.
  fsys::remove(location_.dir / std::string(INSTALL_TREE_MARKER));
  auto result = install_package(bytes(test::make_tar_gz({{Kind::file, "pellum", "new", 0755}})), location_);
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
  };
  for (const auto& c : cases) {
    auto result = install_package(bytes(c.package), location_);
    EXPECT_FALSE(result.has_value()) << c.name;
    if (!result) {
      EXPECT_TRUE(result.error().starts_with("install failed: ")) << result.error();
    }
    EXPECT_EQ(read_text(location_.dir / "pellum"), "old") << c.name;
    EXPECT_TRUE(fsys::is_directory(location_.dir / "lib")) << c.name;
    EXPECT_EQ(siblings(), std::vector<std::string>{"pellum"}) << c.name;
  }
  EXPECT_FALSE(fsys::exists("/tmp/pellum-evil"));
}

}  // namespace
}  // namespace pellum
