/*
 * Resolves per-user directories from the environment. An XDG base variable holding an absolute
 * path wins; otherwise a fixed path under HOME is used. The application's own directories then
 * append config().identifier. A lookup that must fall back fails with "unknown path" when HOME is
 * unset or empty, and image decoding always fails in this layer.
 */
#include "desktop/desktop.h"

#include <cstdlib>

namespace pellum::desktop {

// An empty or relative value counts as unset. For example, XDG_CONFIG_HOME="cfg" with HOME=/home/u
// gives /home/u/.config.
std::expected<std::filesystem::path, std::string> xdg_dir(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && *value && value[0] == '/')
    return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string("unknown path"));
  return std::filesystem::path(home) / fallback;
}

std::expected<std::filesystem::path, std::string> App::app_config_dir() const {
  auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
  // The failure text from xdg_dir is passed on unchanged.
  if (!base) return base;
  return *base / config().identifier;
}

std::expected<std::filesystem::path, std::string> App::app_data_dir() const {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / config().identifier;
}

std::expected<std::filesystem::path, std::string> App::app_log_dir() const {
  auto base = xdg_dir("XDG_STATE_HOME", ".local/state");
  if (!base) return base;
  return *base / config().identifier;
}

std::expected<std::filesystem::path, std::string> App::downloads_dir() const {
  // The XDG user directory when the desktop layer knows it, else Downloads in the home.
  if (const char* value = std::getenv("XDG_DOWNLOAD_DIR"); value && value[0] == '/')
    return std::filesystem::path(value);
  // Reached when XDG_DOWNLOAD_DIR is unset, empty or relative; an empty value fails the '/' test
  // because its first character is the terminator.
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string("unknown path"));
  return std::filesystem::path(home) / "Downloads";
}

}  // namespace pellum::desktop

namespace pellum::desktop {

std::expected<std::filesystem::path, std::string> App::user_dir(UserDir dir) const {
  // Without the desktop's own record of the user directories: their usual names in the home.
  const char* name = "Desktop";
  switch (dir) {
    case UserDir::Desktop: name = "Desktop"; break;
    case UserDir::Documents: name = "Documents"; break;
    case UserDir::Music: name = "Music"; break;
    case UserDir::Pictures: name = "Pictures"; break;
    case UserDir::Public: name = "Public"; break;
    case UserDir::Templates: name = "Templates"; break;
    case UserDir::Videos: name = "Videos"; break;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string("unknown path"));
  return std::filesystem::path(home) / name;
}

// The bytes are ignored, so every caller gets this failure.
std::expected<Icon, std::string> App::decode_image(std::span<const std::uint8_t>) const {
  return std::unexpected(std::string("images cannot be decoded here"));
}

}  // namespace pellum::desktop
