#include "desktop/desktop.h"

#include <cstdlib>

namespace pellum::desktop {
namespace {

std::expected<std::filesystem::path, std::string> xdg_dir(const char* variable,
                                                          const char* fallback) {
  if (const char* value = std::getenv(variable); value && *value && value[0] == '/')
    return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string("unknown path"));
  return std::filesystem::path(home) / fallback;
}

}  // namespace

std::expected<std::filesystem::path, std::string> App::app_config_dir() const {
  auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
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
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string("unknown path"));
  return std::filesystem::path(home) / "Downloads";
}

}  // namespace pellum::desktop
