// What the updater is built from: the plugin settings of the build-time configuration, the
// running version and platform, and where the installed tree lives. Production uses the
// compiled-in values; a test registers its own `UpdaterConfig` as a managed state.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace pellum {

// The installed tree that an update replaces, and the executable inside it that must survive.
struct InstallLocation {
  std::filesystem::path dir;
  std::string executable;  // file name inside `dir`
};

// The package download's limits. The size cap is a build setting: a Content-Length above it
// fails before the body is read, a body that grows past it fails there. A transfer that stays
// below the low speed for the whole period is given up, so a stalled server ends the download.
extern const size_t PACKAGE_MAX_BYTES;
inline constexpr std::chrono::milliseconds PACKAGE_CONNECT_TIMEOUT = std::chrono::seconds(10);
inline constexpr size_t PACKAGE_LOW_SPEED_BYTES_PER_SECOND = 1024;
inline constexpr std::chrono::seconds PACKAGE_LOW_SPEED_PERIOD{30};

struct PackageLimits {
  size_t max_bytes = PACKAGE_MAX_BYTES;
  std::chrono::milliseconds connect_timeout = PACKAGE_CONNECT_TIMEOUT;
  size_t low_speed_bytes_per_second = PACKAGE_LOW_SPEED_BYTES_PER_SECOND;
  std::chrono::seconds low_speed_period = PACKAGE_LOW_SPEED_PERIOD;
};

struct UpdaterConfig {
  // Plugin name -> that plugin's section, as configured at build time.
  desktop::Json plugins = desktop::Json::object();
  // The updater plugin's own settings.
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the two-line minisign public-key file
  // Plain http endpoints and packages are refused unless this is set (tests on loopback only).
  bool dangerous_insecure_transport = false;
  std::string current_version;
  std::string target;  // platform name looked up in the manifest
  std::function<std::expected<InstallLocation, std::string>()> install_location;
  PackageLimits package_limits;
  // Certificate authorities trusted in place of the system's (tests' TLS servers); empty in the
  // shell.
  std::filesystem::path extra_ca_file;
};

// The platform this build runs on, as release manifests name it.
std::string_view platform_target();

// The directory of the running executable (/proc/self/exe) and its file name.
std::expected<InstallLocation, std::string> running_install_location();

// The compiled-in configuration.
UpdaterConfig embedded_updater_config();

// The application's managed `UpdaterConfig` when one is registered, else the compiled-in one.
std::shared_ptr<const UpdaterConfig> updater_config(const desktop::App& app);

}  // namespace pellum
