// Installing a verified update package: a .tar.gz of the install tree, unpacked into a new
// sibling directory and swapped in by rename, so a failure at any step leaves the old tree.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "updates/updater_config.h"

namespace pellum {

// An entry's name must stay inside the tree: relative, no "..", not empty.
std::expected<void, std::string> check_entry_path(std::string_view path);
// A symbolic link at `entry_path` must point inside the tree: relative, never above its root.
std::expected<void, std::string> check_link_target(std::string_view entry_path, std::string_view target);

// Unpacks the package into the existing, empty directory `dest`.
std::expected<void, std::string> unpack_package(std::span<const unsigned char> package,
                                                const std::filesystem::path& dest);

// The file that marks a directory as a Pellum install tree, which an update may replace whole.
inline constexpr std::string_view INSTALL_TREE_MARKER = ".pellum-install";

// Unpacks beside `location.dir` (which must hold the marker), checks the new tree holds the
// executable, marks it, swaps it in and removes the old tree. The caller has verified the
// package's signature.
std::expected<void, std::string> install_package(std::span<const unsigned char> package,
                                                 const InstallLocation& location);

}  // namespace pellum
