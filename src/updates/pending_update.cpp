/*
 * Finds the pending-update directory under the application's data directory and, at start, clears
 * what earlier runs left behind. That means downloaded package files in that directory and
 * unpacked or old trees beside the install tree. Failures to remove are only reported on stderr.
 */
#include "updates/pending_update.h"

#include <cstdio>

#include "updates/package_install.h"
#include "updates/updater_config.h"

namespace pellum {

std::expected<std::filesystem::path, std::string> pending_update_dir(const desktop::App& app) {
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(data.error());
  std::error_code ignored;
  // Creation errors are ignored here; a missing directory shows up later, when the download
  // creates it or writes into it.
  std::filesystem::create_directories(*data, ignored);
  return *data / "pending-update";
}

void remove_update_leftovers(const desktop::App& app) {
  // A package is kept only while the process that downloaded it lives.
  if (auto dir = pending_update_dir(app)) {
    std::error_code ec;
    // The scan stops at the first iteration error, and a file that cannot be removed is skipped
    // silently.
    for (std::filesystem::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec))
      if (std::error_code failed; it->path().filename().string().starts_with("package-"))
        std::filesystem::remove(it->path(), failed);
  }
  auto config = updater_config(app);
  // Without an install location, or when resolving it fails, only the package files are cleaned.
  if (!config->install_location) return;
  auto location = config->install_location();
  if (!location) return;
  for (const auto& stuck : remove_install_leftovers(*location))
    std::fprintf(stderr, "[vardin-shell] cannot remove %s, left by an earlier update\n", stuck.c_str());
}

}  // namespace pellum
