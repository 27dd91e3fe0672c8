/*
 * Integration tests of the self-update commands on the headless layer, driven through `invoke` by
 * command name. The SelfUpdate fixture builds an installed tree in a temporary home, signs two
 * packages with a minisign key, serves them and a replaceable manifest from a loopback HTTP
 * server, and hands an UpdaterConfig and a PendingUpdate to the app. Each test first sets the
 * manifest with `release` or `no_release`, then calls check, download, install or clear. It then
 * checks the server's request log, the version kept in the pending store, the files left in the
 * download directory and the text of the installed executable. SilentAfter is a raw socket peer
 * for lying headers and stalled bodies, which the HTTP server fixture does not produce.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "desktop/headless/headless_app.h"
#include "fixtures/files.h"
#include "fixtures/http_server.h"
#include "fixtures/temp_home.h"
#include "fixtures/update_package.h"
#include "shell/dispatcher.h"
#include "updates/package_install.h"
#include "updates/pending_update.h"
#include "updates/updater_config.h"
#include "fixtures/tls_server.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;
using desktop::Json;
using desktop::headless::Answer;
using test::TarEntry;

using test::read_text;

// A peer that answers every connection with `head` (status line and headers) and the first bytes
// of a body, then stays silent with the connection open until it is destroyed: a lying
// Content-Length, or a server that stalls in the middle of a package.
class SilentAfter {
 public:
  // `reply_` is the head, one CRLF and the start of the body, so `head` must end with the CRLF of
  // its last header line to form the blank line. For example "HTTP/1.1 200 OK\r\nContent-Length:
  // 40000\r\n" plus "\r\n" plus 100 bytes promises 40000 bytes but sends 100.
  SilentAfter(std::string head, std::string body_start) : reply_(std::move(head) + "\r\n" + std::move(body_start)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // `sin_port` stays 0 from the value-initialised struct, so bind takes any free loopback port;
    // getsockname below reads back which one.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    (void)!::pipe(stop_);
    // The thread starts last, once the listener and the stop pipe exist, because `serve` polls
    // both.
    thread_ = std::thread([this] { serve(); });
  }
  // One byte on the pipe wakes the poll in `serve`, which then closes its held connections and
  // returns. The join comes before the descriptors are closed so the thread never polls a closed
  // one.
  ~SilentAfter() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, stop_[0], stop_[1]}) ::close(fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/pkg.tar.gz"; }

 private:
  // Every accepted connection gets one read for the request and one write of `reply_`, and is then
  // kept in `held` without being closed. The client thus sees neither the rest of the body nor an
  // end of stream until the loop stops.
  void serve() {
    std::vector<int> held;
    while (true) {
      pollfd fds[] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // A failed poll or a readable stop pipe ends the loop. A pending connection on the listener
      // is not served once stop is signalled.
      if (::poll(fds, 2, -1) < 0 || fds[1].revents) break;
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is skipped and the loop polls again.
      if (connection < 0) continue;
      char request[4096];
      (void)!::read(connection, request, sizeof request);  // one small GET
      (void)!::write(connection, reply_.data(), reply_.size());
      held.push_back(connection);
    }
    for (int fd : held) ::close(fd);
  }
  std::string reply_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A release server on loopback serving a manifest and signed packages, an installed tree in a
// temporary directory, and the shell's commands on the headless layer.
class SelfUpdate : public testing::Test {
 protected:
  // The installed tree is an executable `pellum` whose text "version 0.1.0" the tests read back to
  // see whether an install replaced it, plus the marker file.
  void SetUp() override {
    install_dir_ = root_ / "opt" / "pellum";
    fsys::create_directories(install_dir_);
    std::ofstream(install_dir_ / "pellum") << "version 0.1.0";
    fsys::permissions(install_dir_ / "pellum", fsys::perms::owner_all);
    std::ofstream(install_dir_ / std::string(INSTALL_TREE_MARKER));

    keys_ = std::make_unique<test::MinisignKeys>(root_ / "keys");
    // Both versions are signed with the fixture's key before any test runs, so `release` finds
    // their signatures in `signatures_`.
    for (const std::string version : {"0.2.0", "0.3.0"}) publish(version, package(version), *keys_);

    // The stable and beta manifest paths return the same `manifest_`, so the channel test can tell
    // them apart only by the path requested.
    for (const std::string path : {"/updates/latest.json", "/updates/beta/latest.json"})
      server_.route("GET", path, [this](const test::HttpRequest&) {
        std::lock_guard l(mutex_);
        return manifest_;
      });
    server_.route("GET", "/pkg/missing.tar.gz", test::HttpResponse{.status = 404, .body = "gone"});

    // The embedded config is pointed at the loopback server with the fixture's public key.
    // Insecure transport is switched on for the plain-http manifest, and version 0.1.0 is
    // installed in `install_dir_`.
    config_ = std::make_shared<UpdaterConfig>(embedded_updater_config());
    auto& config = config_;
    config->endpoints = {server_.base_url() + "/updates/latest.json"};
    config->plugins = {{"updater", {{"endpoints", config->endpoints}}}};
    config->pubkey = keys_->pubkey_base64();
    config->dangerous_insecure_transport = true;
    config->current_version = "0.1.0";
    config->target = "linux-x86_64";
    // The lambda captures `this`; the fixture outlives `app_`, which is destroyed first as the
    // last member.
    config->install_location = [this] { return std::expected<InstallLocation, std::string>({install_dir_, "pellum"}); };
    app_.manage(config);
    app_.manage(pending_);
  }

  // The package's `pellum` carries "version X" as its content, which is what the tests compare
  // after an install.
  static std::string package(const std::string& version) {
    return test::make_tar_gz({{TarEntry::Kind::file, "pellum", "version " + version, 0755},
                              {TarEntry::Kind::file, "share/notes.txt", "notes of " + version}});
  }
  // Serves `bytes` as the package of `version`, signed by `signer` (the gzip header holds a
  // time stamp, so the bytes are made once for both).
  void publish(const std::string& version, const std::string& bytes, const test::MinisignKeys& signer) {
    publish(version, bytes, signer.sign(bytes));
  }
  // Taking the signature apart from the bytes lets a test serve bytes that differ from the ones
  // signed.
  void publish(const std::string& version, const std::string& bytes, const std::string& signature) {
    server_.route("GET", "/pkg/pellum-" + version + ".tar.gz", test::HttpResponse{.body = bytes});
    std::lock_guard l(mutex_);
    signatures_[version] = test::base64(signature);
  }
  // `signatures_[version]` inserts an empty signature for a version never published. A nullopt
  // `notes` leaves the key out, which check reports as "". For example `release("0.3.0", "x",
  // missing)` pairs the 0.3.0 signature with a URL that answers 404.
  void release(const std::string& version, std::optional<std::string> notes = "Fixes", std::string url = {}) {
    std::lock_guard l(mutex_);
    if (url.empty()) url = server_.base_url() + "/pkg/pellum-" + version + ".tar.gz";
    Json manifest{{"version", version}, {"pub_date", "2024-05-01T00:00:00Z"},
                  {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signatures_[version]}}}}}};
    if (notes) manifest["notes"] = *notes;
    manifest_ = test::HttpResponse::json(manifest.dump());
  }
  // A 204 manifest and a manifest naming the current version both mean no update.
  void no_release() {
    std::lock_guard l(mutex_);
    manifest_ = test::HttpResponse{.status = 204};
  }

  // When the answer does not come within 30 s the expectation fails, but `get` still blocks. A
  // command that never answers, such as a restarting install, is therefore invoked directly
  // instead.
  Answer call(const std::string& name, Json args = Json::object()) {
    auto future = app_.invoke(name, std::move(args));
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready) << name;
    return future.get();
  }
  // Each matching target adds 1 through the bool-to-size conversion.
  size_t requests_for(std::string_view prefix) const {
    size_t n = 0;
    for (const auto& r : server_.requests()) n += r.target.starts_with(prefix);
    return n;
  }
  // nullopt when `lock()` yields nothing or the value it reaches is empty; otherwise the version
  // of the kept package.
  std::optional<std::string> stored_version() {
    auto downloaded = pending_->downloaded.lock();
    if (!downloaded || !**downloaded) return std::nullopt;
    return (**downloaded)->version;
  }

  // Packages left in the download directory: none once a download failed or was dropped.
  std::vector<std::string> pending_files() {
    std::vector<std::string> names;
    auto dir = pending_update_dir(app_);
    std::error_code ec;
    // With no download directory, or once iteration reports an error, the listing just ends and
    // returns what it has.
    if (dir)
      for (fsys::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
  }
  std::string package_url(const std::string& version) const {
    return server_.base_url() + "/pkg/pellum-" + version + ".tar.gz";
  }

  // Members are built in declaration order, so the temporary home and its XDG variables exist
  // before the config, the server and `app_`.
  test::TempHome root_{"selfupdate", {{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}}};
  std::shared_ptr<UpdaterConfig> config_;
  fsys::path install_dir_;
  std::unique_ptr<test::MinisignKeys> keys_;
  test::HttpServer server_;
  // Guards `manifest_` and `signatures_`, which the manifest routes read and the helpers write.
  std::mutex mutex_;
  test::HttpResponse manifest_;
  std::map<std::string, std::string> signatures_;
  std::shared_ptr<PendingUpdate> pending_ = std::make_shared<PendingUpdate>();
  desktop::headless::HeadlessApp app_{desktop::AppConfig{.identifier = "app.vardin.desktop"},
                                      desktop::Handlers{.invoke = invoke_handler}};
};

// Check, a download, a second download that reuses the kept package, then an install that swaps
// the tree and asks for a restart.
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
  // One manifest request each for check and both downloads: 3. The package itself was fetched
  // once.
  EXPECT_EQ(requests_for("/updates/"), 3u);
  EXPECT_EQ(requests_for("/pkg/"), 1u);

  auto install = app_.invoke("install_update");
  ASSERT_TRUE(app_.wait_for_exit(30s));
  EXPECT_TRUE(app_.restart_requested());
  // `wait_for(0s)` returns at once, so timeout means the install command had not answered when the
  // app exited.
  EXPECT_EQ(install.wait_for(0s), std::future_status::timeout);  // the restarting command never answers
  EXPECT_EQ(requests_for("/pkg/"), 1u);                           // the kept package was installed
  EXPECT_EQ(read_text(install_dir_ / "pellum"), "version 0.2.0");
  EXPECT_EQ(read_text(install_dir_ / "share" / "notes.txt"), "notes of 0.2.0");
  EXPECT_EQ(stored_version(), std::nullopt);
  // The install directory's parent holds only the install directory, so no backup or staging tree
  // is left beside it.
  EXPECT_EQ(std::distance(fsys::directory_iterator(install_dir_.parent_path()), {}), 1);  // old tree gone
}

TEST_F(SelfUpdate, NoNewerReleaseIsNullForCheckAndAnErrorForDownloadAndInstall) {
  // Two ways of offering nothing newer: a 204 manifest and a manifest naming the installed 0.1.0.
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

// First a package signed with an unknown key, then the trusted key's signature over bytes followed
// by an extra "tail".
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
  // Install downloads and checks the signature itself, so the failure leaves the old tree and asks
  // for no restart.
  publish("0.2.0", bytes + "tail", keys_->sign(bytes));
  auto install = call("install_update");
  EXPECT_TRUE(install.error.starts_with("signature verification failed")) << install.error;
  EXPECT_EQ(read_text(install_dir_ / "pellum"), "version 0.1.0");
  EXPECT_FALSE(app_.restart_requested());
}

// A download that fails on a 404 keeps the 0.2.0 package it already holds. A later successful
// download of 0.3.0 replaces it.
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

// The package is correctly signed but has no `pellum` executable, so only the install step can
// fail.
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
  // Two package requests, because the failed install emptied the store and the second install
  // fetched again.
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

// `/hop/4` redirects 4→3→2→1→0→package, five redirects, which succeeds. `/hop/5` takes six and
// fails.
TEST_F(SelfUpdate, PackagesComeOverHttpsOrFromLoopbackOnlyAndEveryRedirectIsCheckedFirst) {
  // Hops on the loopback server: /hop/N redirects to /hop/N-1, /hop/0 to the package.
  for (int n = 0; n < 8; ++n)
    server_.route("GET", "/hop/" + std::to_string(n),
                  test::HttpResponse{.status = 302,
                                     .headers = {{"Location", n == 0 ? package_url("0.2.0") : "/hop/" + std::to_string(n - 1)}}});
  // One redirect leaves loopback over plain http and one switches to ftp; both must be refused
  // before they are followed.
  server_.route("GET", "/away", test::HttpResponse{.status = 301, .headers = {{"Location", "http://192.0.2.7/pkg.tar.gz"}}});
  server_.route("GET", "/sideways", test::HttpResponse{.status = 307, .headers = {{"Location", "ftp://127.0.0.1/pkg.tar.gz"}}});
  struct Case {
    const char* name;
    std::string url;
    std::string error;  // "" when the download succeeds; else a part of its text
  };
  const std::vector<Case> cases{
      {"five redirects", server_.base_url() + "/hop/4", ""},
      {"six redirects", server_.base_url() + "/hop/5", "too many redirects"},
      // Never requested: the address is refused before anything is sent to it.
      {"plain http elsewhere", "http://192.0.2.7/pellum-0.2.0.tar.gz", "not http"},
      {"redirect to plain http elsewhere", server_.base_url() + "/away", "not http"},
      {"redirect to another scheme", server_.base_url() + "/sideways", "not ftp"},
  };
  // Each case clears the store first, so a package kept by a success cannot be mistaken for the
  // result of a later case.
  for (const auto& c : cases) {
    call("clear_pending_update");
    release("0.2.0", "x", c.url);
    auto download = call("download_update");
    if (c.error.empty()) {
      EXPECT_TRUE(download.ok) << c.name << ": " << download.error;
      EXPECT_EQ(stored_version(), "0.2.0") << c.name;
      EXPECT_EQ(pending_files().size(), 1u) << c.name;
    } else {
      EXPECT_FALSE(download.ok) << c.name;
      EXPECT_TRUE(download.error.starts_with("download failed: ")) << download.error;
      EXPECT_NE(download.error.find(c.error), std::string::npos) << c.name << ": " << download.error;
      EXPECT_EQ(stored_version(), std::nullopt) << c.name;
      EXPECT_EQ(pending_files(), std::vector<std::string>{}) << c.name;
    }
  }
  // Clearing answers null even when the last case kept a package, and it removes that file.
  EXPECT_EQ(call("clear_pending_update").value, Json(nullptr));
  EXPECT_EQ(pending_files(), std::vector<std::string>{}) << "a dropped package leaves no file";
}

// The TLS server's own authority is added through `extra_ca_file`. An https release may redirect
// on its own host, but a redirect to plain http fails the install.
TEST_F(SelfUpdate, HttpsReleaseHostsMayRedirectToHttpsButNotToPlainHttp) {
  test::TlsServer tls(root_ / "tls");
  config_->extra_ca_file = tls.ca_file();
  const std::string bytes = package("0.2.0");
  tls.route("/cdn/pellum-0.2.0.tar.gz", test::TlsResponse{.body = bytes});
  tls.route("/releases/0.2.0", test::TlsResponse{.status = 302, .headers = {{"Location", "/cdn/pellum-0.2.0.tar.gz"}}});
  tls.route("/releases/old", test::TlsResponse{.status = 302, .headers = {{"Location", "http://192.0.2.7/pellum.tar.gz"}}});
  publish("0.2.0", bytes, *keys_);

  release("0.2.0", "x", tls.base_url() + "/releases/0.2.0");
  auto followed = call("download_update");
  ASSERT_TRUE(followed.ok) << followed.error;
  // Both hops reached the TLS server in order, so the same-host https redirect was followed.
  EXPECT_EQ(tls.requested(), (std::vector<std::string>{"/releases/0.2.0", "/cdn/pellum-0.2.0.tar.gz"}));

  call("clear_pending_update");
  release("0.2.0", "x", tls.base_url() + "/releases/old");
  auto refused = call("install_update");
  EXPECT_NE(refused.error.find("not http"), std::string::npos) << refused.error;
  EXPECT_EQ(read_text(install_dir_ / "pellum"), "version 0.1.0");

  // Without the test's authority the same host is not trusted at all.
  config_->extra_ca_file.clear();
  release("0.2.0", "x", tls.base_url() + "/releases/0.2.0");
  // Without the extra authority the server's certificate is not accepted, so the download fails
  // and leaves no file.
  EXPECT_FALSE(call("download_update").ok);
  EXPECT_EQ(pending_files(), std::vector<std::string>{});
}

// The cap is 64 × 1024 = 65536 bytes, the number the error text shows. A one-second low-speed
// period makes the stalled server fail after about a second.
TEST_F(SelfUpdate, OversizedAndStalledDownloadsFailAndLeaveNothing) {
  config_->package_limits.max_bytes = 64 * 1024;
  config_->package_limits.low_speed_period = std::chrono::seconds(1);
  // Announced at 16 GiB: refused from the header, before the body.
  SilentAfter huge("HTTP/1.1 200 OK\r\nContent-Length: 17179869184\r\n", std::string(1000, 'x'));
  // A body without a length that grows past the cap.
  server_.route("GET", "/pkg/growing.tar.gz",
                test::HttpResponse{.body = std::string(1024 * 1024, 'x'), .chunk_size = 16 * 1024});
  // A server that stops sending in the middle of the package.
  SilentAfter stalled("HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n", std::string(100, 'x'));
  struct Case {
    const char* name;
    std::string url;
    std::string error;
  };
  // The announced 17179869184 bytes (16 GiB) exceed the cap from the header. The 1 MiB body in 16
  // KiB chunks passes 65536 bytes within five chunks. The stalled case expects "", which `find`
  // matches at position 0, so any error passes.
  for (const auto& c : std::vector<Case>{{"16 GiB announced", huge.url(), "larger than 65536 bytes"},
                                         {"growing body", server_.base_url() + "/pkg/growing.tar.gz",
                                          "larger than 65536 bytes"},
                                         {"stalled server", stalled.url(), ""}}) {
    release("0.2.0", "x", c.url);
    auto download = call("download_update");
    EXPECT_FALSE(download.ok) << c.name;
    EXPECT_TRUE(download.error.starts_with("download failed: ")) << c.name << ": " << download.error;
    EXPECT_NE(download.error.find(c.error), std::string::npos) << c.name << ": " << download.error;
    EXPECT_EQ(stored_version(), std::nullopt) << c.name;
    EXPECT_EQ(pending_files(), std::vector<std::string>{}) << c.name;
  }
}

// The configured endpoint answers 301 to `/moved/latest.json`, and the last request shows the
// manifest was read from there.
TEST_F(SelfUpdate, AManifestMovedByARedirectIsFollowed) {
  release("0.2.0");
  auto manifest = [this](const test::HttpRequest&) {
    std::lock_guard l(mutex_);
    return manifest_;
  };
  server_.route("GET", "/moved/latest.json", manifest);
  server_.route("GET", "/updates/latest.json",
                test::HttpResponse{.status = 301, .headers = {{"Location", server_.base_url() + "/moved/latest.json"}}});
  auto check = call("check_for_update");
  ASSERT_TRUE(check.ok) << check.error;
  EXPECT_EQ(check.value["version"], "0.2.0");
  EXPECT_EQ(server_.requests().back().target, "/moved/latest.json");
}

// A second copy of the package and a file that is no package are put in the download directory,
// and a stray update tree beside the install. Cleanup takes both packages and the stray tree,
// keeps `notes.txt` and leaves the live install untouched.
TEST_F(SelfUpdate, WhatAnEarlierRunLeftIsRemovedAtStart) {
  // A process replaced by its update, or killed, never drops its package or its old tree.
  release("0.2.0");
  ASSERT_TRUE(call("download_update").ok);
  ASSERT_EQ(pending_files().size(), 1u);
  // At this point the directory holds exactly one file, the package just downloaded.
  auto kept = *pending_update_dir(app_) / pending_files()[0];
  fsys::copy_file(kept, kept.parent_path() / "package-of-an-earlier-run.tar.gz");
  std::ofstream(kept.parent_path() / "notes.txt") << "not a package";
  const fsys::path old_tree = install_dir_.parent_path() / ".pellum.update-Ab12Cd";
  fsys::create_directories(old_tree / "share");
  std::ofstream(old_tree / "pellum") << "version 0.0.9";

  remove_update_leftovers(app_);
  EXPECT_EQ(pending_files(), std::vector<std::string>{"notes.txt"});
  EXPECT_FALSE(fsys::exists(old_tree));
  EXPECT_EQ(read_text(install_dir_ / "pellum"), "version 0.1.0");
}

// After the channel switch, check reads the beta manifest path instead of the stable one.
TEST_F(SelfUpdate, BetaChannelReadsTheBetaManifest) {
  release("0.2.0");
  ASSERT_TRUE(call("set_update_channel", {{"channel", "beta"}}).ok);
  ASSERT_TRUE(call("check_for_update").ok);
  EXPECT_EQ(server_.requests().back().target, "/updates/beta/latest.json");
}

}  // namespace
}  // namespace pellum
