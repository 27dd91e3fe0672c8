// The shell as a user installs and updates it: `cmake --install` into a prefix, a release made by
// scripts/package and served by the stand-in backend, and the installed shell checking,
// downloading and installing it and starting again as the new version from the same place.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/files.h"
#include "fixtures/listening_child.h"
#include "fixtures/process.h"
#include "fixtures/temp_home.h"
#include "fixtures/update_package.h"
#include "gui/install_prefix.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;
using test::read_text;

using test::BINARY_DIR;
using test::lines_of;
using test::run_ok;

// What a tree holds, by path relative to it: kind, permission bits, and content or link target.
using TreeListing = std::map<std::string, std::string>;

std::string describe(char kind, unsigned mode, const std::string& data) {
  std::ostringstream out;
  out << kind << " " << std::oct << (mode & 07777) << " " << std::hash<std::string>{}(data) << " " << data.size();
  return out.str();
}

TreeListing list_tree(const fsys::path& root) {
  TreeListing listing;
  for (const auto& e : fsys::recursive_directory_iterator(root)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    const std::string rel = e.path().lexically_relative(root).string();
    if (S_ISLNK(st.st_mode)) listing[rel] = describe('l', 0, fsys::read_symlink(e.path()).string());
    else if (S_ISDIR(st.st_mode)) listing[rel] = describe('d', st.st_mode, "");
    else listing[rel] = describe('f', st.st_mode, read_text(e.path()));
  }
  return listing;
}

TreeListing list_package(const fsys::path& package) {
  TreeListing listing;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_filename(a, package.c_str(), 65536), ARCHIVE_OK);
  archive_entry* entry;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string name = archive_entry_pathname(entry);
    if (name.starts_with("./")) name.erase(0, 2);
    while (name.ends_with("/")) name.pop_back();
    const unsigned mode = archive_entry_perm(entry);
    std::string data;
    if (archive_entry_filetype(entry) == AE_IFREG) {
      data.resize(static_cast<size_t>(archive_entry_size(entry)));
      if (!data.empty()) archive_read_data(a, data.data(), data.size());
    }
    if (name.empty()) continue;  // the tree's root
    switch (archive_entry_filetype(entry)) {
      case AE_IFLNK: listing[name] = describe('l', 0, archive_entry_symlink(entry)); break;
      case AE_IFDIR: listing[name] = describe('d', mode, ""); break;
      default: listing[name] = describe('f', mode, data);
    }
  }
  archive_read_free(a);
  return listing;
}

TEST(InstalledUpdate, TheInstalledShellUpdatesItselfAndStartsAsTheNewVersionFromTheSamePlace) {
  test::TempDir root("installed-update");
  const fsys::path prefix = root.path() / "prefix";
  test::install_build(prefix);
  const fsys::path tree = prefix / "lib" / "pellum";
  // The installed shell is one that takes its release server and key from the test.
  fsys::copy_file(BINARY_DIR + "/tests/pellum-update-shell-0.1.0", tree / "pellum",
                  fsys::copy_options::overwrite_existing);
  const TreeListing installed = list_tree(tree);

  test::MinisignKeys keys(root.path() / "keys");
  const fsys::path releases = root.path() / "releases";
  fsys::create_directories(releases);
  auto backend = test::start_listening_child(
      {BINARY_DIR + "/pellum-backend", {"--port", "0", "--updates", releases.string()}, {}, {}, {}});
  ASSERT_NE(backend.port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(backend.port) + "/updates/";

  // Packaging refuses a version other than the one the shell reports.
  test::Process wrong({std::string(PELLUM_SOURCE_DIR) + "/scripts/package",
                       {"--version", "0.3.0", "--key", (root.path() / "keys" / "key.sec").string(), "--out",
                        releases.string(), "--url-base", base, "--build", BINARY_DIR, "--no-build", "--shell",
                        BINARY_DIR + "/tests/pellum-update-shell-0.2.0"},
                       {}, {}, {}});
  EXPECT_EQ(wrong.wait_exit(120s), 1) << wrong.output();
  EXPECT_FALSE(fsys::exists(releases / "latest.json"));

  run_ok({std::string(PELLUM_SOURCE_DIR) + "/scripts/package",
          {"--version", "0.2.0", "--key", (root.path() / "keys" / "key.sec").string(), "--out", releases.string(),
           "--url-base", base, "--build", BINARY_DIR, "--no-build", "--shell",
           BINARY_DIR + "/tests/pellum-update-shell-0.2.0", "--notes", "Second \"release\""},
          {}, {}, {}});
  const fsys::path package = releases / "pellum-0.2.0-linux-x86_64.tar.gz";
  ASSERT_TRUE(fsys::is_regular_file(package));
  const TreeListing packaged = list_package(package);
  EXPECT_EQ(packaged.count(".pellum-install"), 0u) << "the marker is the installer's to write";
  EXPECT_NE(packaged, installed);

  const fsys::path log = root.path() / "update.log";
  test::Process shell({(prefix / "bin" / "pellum").string(),
                       {},
                       {{"PELLUM_TEST_UPDATER_ENDPOINT", base + "latest.json"},
                        {"PELLUM_TEST_UPDATER_PUBKEY", keys.pubkey_base64()},
                        {"PELLUM_TEST_UPDATE_LOG", log.string()}},
                       {"VARDIN_AGENTD_BIN", "VARDIN_BACKEND_BASE_URL"},
                       {}});
  // Check, download, install, restart; the new version checks once more and ends.
  EXPECT_EQ(shell.wait_exit(180s), 0) << shell.output();

  const std::string exe = (tree / "pellum").string();
  EXPECT_EQ(lines_of(read_text(log)),
            (std::vector<std::string>{"0.1.0 started " + exe,
                                      R"(0.1.0 check {"version":"0.2.0","notes":"Second \"release\""})",
                                      "0.1.0 download null", "0.2.0 started " + exe, "0.2.0 check null"}));

  // The tree is exactly the package, marked as an install tree, and nothing is left beside it.
  TreeListing now = list_tree(tree);
  ASSERT_EQ(now.count(".pellum-install"), 1u);
  EXPECT_EQ(read_text(tree / ".pellum-install"), "");
  now.erase(".pellum-install");
  EXPECT_EQ(now, packaged);
  std::vector<std::string> beside;
  for (const auto& e : fsys::directory_iterator(prefix / "lib")) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"pellum"});
}

}  // namespace
}  // namespace pellum
