#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "desktop/headless/headless_app.h"
#include "fixtures/files.h"
#include "fixtures/http_server.h"
#include "fixtures/temp_home.h"
#include "fixtures/update_package.h"
#include "shell/dispatcher.h"
#include "updates/package_install.h"
#include "updates/pending_update.h"
#include "updates/updater_config.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;
using desktop::Json;
using desktop::headless::Answer;
using test::TarEntry;

using test::read_text;

// A release server on loopback serving a manifest and signed packages, an installed tree in a
// temporary directory, and the shell's commands on the headless layer.
class SelfUpdate : public testing::Test {
 protected:
  void SetUp() override {
    install_dir_ = root_ / "opt" / "pellum";
    fsys::create_directories(install_dir_);
    std::ofstream(install_dir_ / "pellum") << "version 0.1.0";
    fsys::permissions(install_dir_ / "pellum", fsys::perms::owner_all);
    std::ofstream(install_dir_ / std::string(INSTALL_TREE_MARKER));

    keys_ = std::make_unique<test::MinisignKeys>(root_ / "keys");
    for (const std::string version : {"0.2.0", "0.3.0"}) publish(version, package(version), *keys_);

    for (const std::string path : {"/updates/latest.json", "/updates/beta/latest.json"})
      server_.route("GET", path, [this](const test::HttpRequest&) {
        std::lock_guard l(mutex_);
        return manifest_;
      });
    server_.route("GET", "/pkg/missing.tar.gz", test::HttpResponse{.status = 404, .body = "gone"});

    auto config = std::make_shared<UpdaterConfig>(embedded_updater_config());
    config->endpoints = {server_.base_url() + "/updates/latest.json"};
    config->plugins = {{"updater", {{"endpoints", config->endpoints}}}};
    config->pubkey = keys_->pubkey_base64();
    config->dangerous_insecure_transport = true;
    config->current_version = "0.1.0";
    config->target = "linux-x86_64";
    config->install_location = [this] { return std::expected<InstallLocation, std::string>({install_dir_, "pellum"}); };
    app_.manage(config);
    app_.manage(pending_);
  }

  static std::string package(const std::string& version) {
    return test::make_tar_gz({{TarEntry::Kind::file, "pellum", "version " + version, 0755},
                              {TarEntry::Kind::file, "share/notes.txt", "notes of " + version}});
  }
  // Serves `bytes` as the package of `version`, signed by `signer` (the gzip header holds a
  // time stamp, so the bytes are made once for both).
  void publish(const std::string& version, const std::string& bytes, const test::MinisignKeys& signer) {
    publish(version, bytes, signer.sign(bytes));
  }
  void publish(const std::string& version, const std::string& bytes, const std::string& signature) {
    server_.route("GET", "/pkg/pellum-" + version + ".tar.gz", test::HttpResponse{.body = bytes});
    std::lock_guard l(mutex_);
    signatures_[version] = test::base64(signature);
  }
  void release(const std::string& version, std::optional<std::string> notes = "Fixes", std::string url = {}) {
    std::lock_guard l(mutex_);
    if (url.empty()) url = server_.base_url() + "/pkg/pellum-" + version + ".tar.gz";
    Json manifest{{"version", version}, {"pub_date", "2024-05-01T00:00:00Z"},
                  {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signatures_[version]}}}}}};
    if (notes) manifest["notes"] = *notes;
    manifest_ = test::HttpResponse::json(manifest.dump());
  }
  void no_release() {
    std::lock_guard l(mutex_);
    manifest_ = test::HttpResponse{.status = 204};
  }

  Answer call(const std::string& name, Json args = Json::object()) {
    auto future = app_.invoke(name, std::move(args));
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready) << name;
    return future.get();
  }
  size_t requests_for(std::string_view prefix) const {
    size_t n = 0;
    for (const auto& r : server_.requests()) n += r.target.starts_with(prefix);
    return n;
  }
  std::optional<std::string> stored_version() {
    auto downloaded = pending_->downloaded.lock();
    if (!downloaded || !**downloaded) return std::nullopt;
    return (**downloaded)->version;
  }

  test::TempHome root_{"selfupdate", {{"XDG_CONFIG_HOME", "config"}}};
  fsys::path install_dir_;
  std::unique_ptr<test::MinisignKeys> keys_;
  test::HttpServer server_;
  std::mutex mutex_;
  test::HttpResponse manifest_;
  std::map<std::string, std::string> signatures_;
  std::shared_ptr<PendingUpdate> pending_ = std::make_shared<PendingUpdate>();
  desktop::headless::HeadlessApp app_{desktop::AppConfig{.identifier = "app.vardin.desktop"},
                                      desktop::Handlers{.invoke = invoke_handler}};
};

TEST_F(SelfUpdate, CheckDownloadAndInstallSwapTheTreeAndRestart) {
  release("0.2.0");
  auto check = call("check_for_update");
  ASSERT_TRUE(check.ok) << check.error;
  EXPECT_EQ(check.value.dump(), R"({"version":"0.2.0","notes":"Fixes"})");
  EXPECT_EQ(server_.requests().back().header("accept"), "application/json");

  ASSERT_TRUE(call("download_update").ok);
  EXPECT_EQ(requests_for("/pkg/"), 1u);
  EXPECT_EQ(server_.requests().back().header("accept"), "application/octet-stream");
  EXPECT_EQ(stored_version(), "0.2.0");
  EXPECT_EQ(read_text(install_dir_ / "pellum"), "version 0.1.0");  // nothing on disk changed yet

  auto again = call("download_update");
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(requests_for("/updates/"), 3u);
  EXPECT_EQ(requests_for("/pkg/"), 1u);

  auto install = app_.invoke("install_update");
  ASSERT_TRUE(app_.wait_for_exit(30s));
  EXPECT_TRUE(app_.restart_requested());
  EXPECT_EQ(install.wait_for(0s), std::future_status::timeout);  // the restarting command never answers
  EXPECT_EQ(requests_for("/pkg/"), 1u);                           // the kept package was installed
  EXPECT_EQ(read_text(install_dir_ / "pellum"), "version 0.2.0");
  EXPECT_EQ(read_text(install_dir_ / "share" / "notes.txt"), "notes of 0.2.0");
  EXPECT_EQ(stored_version(), std::nullopt);
  EXPECT_EQ(std::distance(fsys::directory_iterator(install_dir_.parent_path()), {}), 1);  // old tree gone
}

TEST_F(SelfUpdate, NoNewerReleaseIsNullForCheckAndAnErrorForDownloadAndInstall) {
  for (auto publish_none : {std::function<void()>([this] { no_release(); }), std::function<void()>([this] {
                              release("0.1.0");
                            })}) {
    publish_none();
    auto check = call("check_for_update");
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.value, Json(nullptr));
    EXPECT_EQ(call("download_update").error, "no update available");
    EXPECT_EQ(call("install_update").error, "no update available");
  }
  EXPECT_EQ(requests_for("/pkg/"), 0u);
  EXPECT_FALSE(app_.restart_requested());
}

TEST_F(SelfUpdate, ManifestWithoutNotesGivesEmptyNotes) {
  release("0.2.0", std::nullopt);
  EXPECT_EQ(call("check_for_update").value.dump(), R"({"version":"0.2.0","notes":""})");
}

TEST_F(SelfUpdate, ForeignSignatureIsNeitherStoredNorInstalled) {
  test::MinisignKeys stranger(root_ / "stranger");
  publish("0.2.0", package("0.2.0"), stranger);
  release("0.2.0");
  auto download = call("download_update");
  EXPECT_FALSE(download.ok);
  EXPECT_TRUE(download.error.starts_with("signature verification failed")) << download.error;
  EXPECT_EQ(stored_version(), std::nullopt);

  // Bytes other than the ones signed, under a genuine signature.
  const std::string bytes = package("0.2.0");
  publish("0.2.0", bytes + "tail", keys_->sign(bytes));
  auto install = call("install_update");
  EXPECT_TRUE(install.error.starts_with("signature verification failed")) << install.error;
  EXPECT_EQ(read_text(install_dir_ / "pellum"), "version 0.1.0");
  EXPECT_FALSE(app_.restart_requested());
}

TEST_F(SelfUpdate, FailedDownloadKeepsTheStoredPackage) {
  release("0.2.0");
  auto moved = call("download_update");
  ASSERT_TRUE(moved.ok) << moved.error;
  release("0.3.0", "x", server_.base_url() + "/pkg/missing.tar.gz");
  auto failed = call("download_update");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.error.find("404"), std::string::npos) << failed.error;
  EXPECT_EQ(stored_version(), "0.2.0");

  release("0.3.0");  // the release moved on: its package replaces the older one
  ASSERT_TRUE(call("download_update").ok);
  EXPECT_EQ(stored_version(), "0.3.0");
}

TEST_F(SelfUpdate, FailedInstallEmptiesTheStoreAndKeepsTheOldTree) {
  publish("0.2.0", test::make_tar_gz({{TarEntry::Kind::file, "readme", "no executable"}}), *keys_);
  release("0.2.0");
  ASSERT_TRUE(call("download_update").ok);
  auto install = call("install_update");
  EXPECT_TRUE(install.error.starts_with("install failed")) << install.error;
  EXPECT_EQ(stored_version(), std::nullopt);
  EXPECT_EQ(read_text(install_dir_ / "pellum"), "version 0.1.0");
  EXPECT_EQ(std::distance(fsys::directory_iterator(install_dir_.parent_path()), {}), 1);

  call("install_update");  // nothing kept: downloads again
  EXPECT_EQ(requests_for("/pkg/"), 2u);
  EXPECT_FALSE(app_.restart_requested());
}

TEST_F(SelfUpdate, OlderKeptPackageIsDroppedForTheCurrentRelease) {
  release("0.2.0");
  ASSERT_TRUE(call("download_update").ok);
  EXPECT_EQ(call("clear_pending_update").value, Json(nullptr));
  EXPECT_EQ(stored_version(), std::nullopt);
  ASSERT_TRUE(call("download_update").ok);
  release("0.3.0");
  app_.invoke("install_update");
  ASSERT_TRUE(app_.wait_for_exit(30s));
  EXPECT_EQ(read_text(install_dir_ / "pellum"), "version 0.3.0");
  EXPECT_EQ(requests_for("/pkg/pellum-0.3.0"), 1u);
}

TEST_F(SelfUpdate, BetaChannelReadsTheBetaManifest) {
  release("0.2.0");
  ASSERT_TRUE(call("set_update_channel", {{"channel", "beta"}}).ok);
  ASSERT_TRUE(call("check_for_update").ok);
  EXPECT_EQ(server_.requests().back().target, "/updates/beta/latest.json");
}

}  // namespace
}  // namespace pellum
