/*
 * Builds the compiled-in updater configuration and chooses between it and one the application
 * registers. embedded_updater_config takes endpoints, key, version, platform name and transport
 * flag from build settings, and copies the endpoints and key into the plugin section.
 * updater_config returns a registered UpdaterConfig state when there is one, and otherwise one
 * shared embedded copy.
 */
#include "updates/updater_config.h"

#include <unistd.h>

#include <cerrno>

#include "app_context/embedded_config.h"
#include "app_context/updater_key.h"
#include "support/fs.h"

namespace pellum {

const size_t PACKAGE_MAX_BYTES = PELLUM_UPDATE_PACKAGE_MAX_BYTES;

std::string_view platform_target() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no update platform name for this build"
#endif
}

std::expected<InstallLocation, std::string> running_install_location() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot locate the running executable: " + fs::os_error_text(ec.value()));
  // For an executable at /opt/app/bin/pellum this gives dir /opt/app/bin and executable "pellum".
  return InstallLocation{exe.parent_path(), exe.filename().string()};
}

UpdaterConfig embedded_updater_config() {
  UpdaterConfig config;
  config.endpoints = {PELLUM_UPDATER_ENDPOINT};
  config.pubkey = std::string(updater_public_key());
  // Set after endpoints and pubkey, which it copies.
  config.plugins = {{"updater", {{"endpoints", config.endpoints}, {"pubkey", config.pubkey}}}};
  config.current_version = std::string(APP_VERSION);
  config.target = std::string(platform_target());
  // Stored as a function, so the path is read only when called.
  config.install_location = running_install_location;
  config.dangerous_insecure_transport = PELLUM_UPDATER_INSECURE_TRANSPORT;
  return config;
}

std::shared_ptr<const UpdaterConfig> updater_config(const desktop::App& app) {
  if (auto managed = app.state<UpdaterConfig>()) return managed;
  // Built once, on the first call without a managed state.
  static const auto embedded = std::make_shared<const UpdaterConfig>(embedded_updater_config());
  return embedded;
}

}  // namespace pellum
