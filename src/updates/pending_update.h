// The update downloaded ahead of its install: its version in memory, its package in a file of
// the pending-update directory, kept until it is installed or dropped (dropping removes the file).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "desktop/desktop.h"
#include "support/guarded.h"
#include "updates/package_file.h"

namespace pellum {

struct DownloadedUpdate {
  std::string version;
  PackageFile package;
};

struct PendingUpdate {
  Guarded<std::optional<DownloadedUpdate>> downloaded;
};

// Where downloads are written: "pending-update" in the application's data directory.
std::expected<std::filesystem::path, std::string> pending_update_dir(const desktop::App& app);

// At start: removes packages that an earlier run left in the pending-update directory and the
// trees that an earlier install left beside the install tree.
void remove_update_leftovers(const desktop::App& app);

}  // namespace pellum
