// The stand-in backend's release server: manifests per channel and the files beside them from the
// directory on its command line, nothing from outside that directory, and no manifest meaning no
// update.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures/files.h"
#include "fixtures/listening_child.h"
#include "fixtures/loopback_fetch.h"
#include "fixtures/temp_home.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;

// Runs the real pellum-backend binary on a port of its choosing, serving updates from an empty
// releases directory inside a temporary root.
class BackendUpdates : public testing::Test {
 protected:
  void SetUp() override {
    // The directory exists before the backend starts, with no manifest in it yet.
    fsys::create_directories(releases_);
    backend_ = test::start_listening_child(
        {std::string(PELLUM_BINARY_DIR) + "/pellum-backend", {"--port", "0", "--updates", releases_.string()}, {}, {}, {}});
    ASSERT_NE(backend_.port, 0);
  }
  // Creates missing parent directories and writes in binary mode, so package bytes land unchanged.
  void write(const fsys::path& path, const std::string& content) {
    fsys::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  // `releases_` is built from `root_`, so `root_` must be declared first.
  test::TempDir root_{"backend-updates"};
  fsys::path releases_ = root_.path() / "releases";
  test::ListeningChild backend_;
};

TEST_F(BackendUpdates, EachChannelReadsItsOwnManifestAndNoManifestIsNoUpdate) {
  // Status 204 with no manifest on disk is how the server says there is no update on either
  // channel.
  for (const char* target : {"/updates/latest.json", "/updates/beta/latest.json"})
    EXPECT_EQ(test::fetch(backend_.port, target).status, 204) << target;

  write(releases_ / "latest.json", R"({"version":"0.2.0"})");
  write(releases_ / "beta" / "latest.json", R"({"version":"0.3.0-beta.1"})");
  auto stable = test::fetch(backend_.port, "/updates/latest.json");
  EXPECT_EQ(stable.status, 200);
  EXPECT_EQ(stable.headers["content-type"], "application/json");
  EXPECT_EQ(stable.body, R"({"version":"0.2.0"})");
  EXPECT_EQ(test::fetch(backend_.port, "/updates/beta/latest.json").body, R"({"version":"0.3.0-beta.1"})");

  // A release published while the backend runs is served at once.
  write(releases_ / "latest.json", R"({"version":"0.2.1"})");
  EXPECT_EQ(test::fetch(backend_.port, "/updates/latest.json").body, R"({"version":"0.2.1"})");
}

TEST_F(BackendUpdates, PackagesAreServedWholeAndOnlyFromTheReleaseDirectory) {
  // The package is 3 MiB plus 7 bytes, each byte being i*7 mod 256; for example, byte 37 is 259
  // mod 256 = 3. The size is not a round number, so a body cut at a buffer boundary would not
  // compare equal.
  std::string package(3 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 % 256);
  write(releases_ / "pellum-0.2.0-linux-x86_64.tar.gz", package);
  auto got = test::fetch(backend_.port, "/updates/pellum-0.2.0-linux-x86_64.tar.gz");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.headers["content-type"], "application/octet-stream");
  // Comparing with == keeps a failure from printing 3 MiB of bytes; only the received size is
  // shown.
  EXPECT_EQ(got.body == package, true) << "a body of " << got.body.size() << " bytes";

  // This file sits outside the release directory, and its text "outside" must never appear in any
  // reply below.
  write(root_.path() / "secret.txt", "outside");
  write(releases_ / ".hidden", "hidden");
  write(releases_ / "beta" / "pkg.tar.gz", "in a folder");
  fsys::create_symlink(root_.path() / "secret.txt", releases_ / "link.txt");
  // These are, in order: a literal "..", an encoded "../" two ways, a hidden file, a file in a
  // channel folder, an encoded slash, a symlink leading out, a missing file, the directory itself,
  // and a channel name. Each must get 404.
  for (const char* target : {"/updates/../secret.txt", "/updates/%2e%2e%2fsecret.txt", "/updates/..%2Fsecret.txt",
                             "/updates/.hidden", "/updates/beta/pkg.tar.gz", "/updates/beta%2Fpkg.tar.gz",
                             "/updates/link.txt", "/updates/missing.tar.gz", "/updates/", "/updates/beta"}) {
    auto refused = test::fetch(backend_.port, target);
    EXPECT_EQ(refused.status, 404) << target;
    EXPECT_EQ(refused.body.find("outside"), std::string::npos) << target;
  }
}

}  // namespace
}  // namespace pellum
