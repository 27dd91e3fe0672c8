// Installing a verified update package: a .tar.gz of the install tree, unpacked into a new
// sibling directory and swapped in by rename, so a failure at any step leaves the old tree.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/updater_config.h"

namespace pellum {

// An entry's name must stay inside the tree: relative, no "..", not empty.
std::expected<void, std::string> check_entry_path(std::string_view path);
// A symbolic link at `entry_path` must point inside the tree: relative, never above its root.
std::expected<void, std::string> check_link_target(std::string_view entry_path, std::string_view target);

// Unpacks the .tar.gz open at `package_fd` (read from its start) into the existing, empty
// directory `dest`.
std::expected<void, std::string> unpack_package(int package_fd, const std::filesystem::path& dest);

// The file that marks a directory as a Pellum install tree, which an update may replace whole.
inline constexpr std::string_view INSTALL_TREE_MARKER = ".pellum-install";
// New trees are unpacked beside the installed one as ".NAME.update-XXXXXX".
inline constexpr std::string_view LEFTOVER_INFIX = ".update-";

// The first directory that keeps this user from replacing `tree` whole: its parent, the tree, or
// a directory inside it that cannot be listed or written. None when the tree can be replaced.
std::optional<std::filesystem::path> first_unwritable(const std::filesystem::path& tree);

struct Installed {
  // The old tree, when it could not be removed after the swap (it goes at the next start).
  std::optional<std::filesystem::path> leftover;
};

// Checks that `location.dir` holds the marker and that this user can replace it, unpacks the
// package beside it, checks the new tree holds the executable, marks it, swaps it in and removes
// the old tree. The caller has verified the package's signature.
std::expected<Installed, std::string> install_package(int package_fd, const InstallLocation& location);

// Removes what earlier installs left beside `location.dir` (unpacked trees and old trees whose
// removal failed); returns those that still cannot be removed.
std::vector<std::filesystem::path> remove_install_leftovers(const InstallLocation& location);

}  // namespace pellum
