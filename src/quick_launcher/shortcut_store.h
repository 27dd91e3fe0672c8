// The user's quick-launcher shortcut in `quick_shortcut.json` in the configuration directory.
// Read afresh on every use; any file that cannot be used stands for the default shortcut.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/desktop.h"

namespace pellum {

inline constexpr std::string_view QUICK_SHORTCUT_FILE = "quick_shortcut.json";
inline constexpr std::string_view DEFAULT_QUICK_ACCELERATOR = "Ctrl+Alt+Space";
inline constexpr std::string_view NO_CONFIG_DIR = "no config dir";

struct StoredShortcut {
  bool enabled = true;
  std::string accelerator{DEFAULT_QUICK_ACCELERATOR};

  bool operator==(const StoredShortcut&) const = default;
};

// The file's path, creating the configuration directory on the way (a failure to create is left
// to the read or write that follows); none when there is no configuration directory.
std::optional<std::filesystem::path> quick_shortcut_path(const desktop::App& app);

// The stored shortcut as written (neither trimmed nor validated), or the default.
StoredShortcut load_quick_shortcut(const desktop::App& app);

// Replaces the file with the compact record {"enabled":..,"accelerator":..}.
std::expected<void, std::string> save_quick_shortcut(const desktop::App& app, const StoredShortcut& shortcut);

// The record's text as it is written to the file.
std::string shortcut_record_text(const StoredShortcut& shortcut);

}  // namespace pellum
