// The updater: reads the release manifest from its endpoints, downloads and verifies a
// release's package, and installs it over the running tree. Built anew for every command
// from an `UpdaterBuilder`, whose endpoint list a channel may replace.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "support/async.h"
#include "support/url.h"
#include "updates/package_file.h"
#include "updates/package_install.h"
#include "updates/updater_config.h"

namespace pellum {

// A release newer than the running shell, as its manifest describes it.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

class Updater {
 public:
  // None when no endpoint offers a newer release; the error of the last endpoint tried otherwise.
  Task<std::expected<std::optional<Update>, std::string>> check() const;
  // The package in a new file in `dir` (created 0700 when missing), after its signature matched
  // the configured key. Only https addresses are fetched, plain http only from a loopback
  // address, the first and every redirect alike; the size and speed limits are the config's.
  Task<std::expected<PackageFile, std::string>> download(const Update& update,
                                                         const std::filesystem::path& dir) const;
  // Puts the package's tree in place of the installed one.
  std::expected<Installed, std::string> install(const PackageFile& package) const;

  const std::vector<url::Url>& endpoints() const { return endpoints_; }

 private:
  friend class UpdaterBuilder;
  Updater(std::shared_ptr<const UpdaterConfig> config, std::vector<url::Url> endpoints)
      : config_(std::move(config)), endpoints_(std::move(endpoints)) {}
  std::shared_ptr<const UpdaterConfig> config_;
  std::vector<url::Url> endpoints_;
};

class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(std::shared_ptr<const UpdaterConfig> config);
  // Replaces the endpoint list; refuses a URL that is not https unless insecure transport is allowed.
  std::expected<void, std::string> endpoints(std::vector<url::Url> urls);
  std::expected<Updater, std::string> build() const;

 private:
  std::shared_ptr<const UpdaterConfig> config_;
  std::vector<url::Url> endpoints_;
  std::optional<std::string> error_;  // a configured endpoint that was refused
};

// Why a package may not be fetched from `address`: not https, and not plain http to a loopback
// address. None when it may.
std::optional<std::string> package_address_error(const url::Url& address);

// Parses a release manifest for `target`; none when its version is not above `current_version`.
std::expected<std::optional<Update>, std::string> read_manifest(std::string_view body, std::string_view target,
                                                                std::string_view current_version);

}  // namespace pellum
