// The build-time configuration compiled into the executable: identity, the main window, the
// content security policy, the updater settings, package information, the default icon and the
// page scripts. `build_context` assembles it into the one value the application is built from.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace pellum {

class AssetStore;

inline constexpr std::string_view PRODUCT_NAME = "Pellum";
inline constexpr std::string_view APP_VERSION = "0.1.0";
inline constexpr std::string_view APP_IDENTIFIER = "app.vardin.desktop";
inline constexpr std::string_view DEV_URL = "http://localhost:5174/";
inline constexpr bool DEV_BUILD = PELLUM_DEV_BUILD;

// The policy of every page of the front end, exactly as configured (427 characters).
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data: blob: https: http://127.0.0.1:* asset: http://asset.localhost; font-src 'self' data:; "
    "media-src 'self' blob: data: https: http://127.0.0.1:*; worker-src 'self' blob:; "
    "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* ws://127.0.0.1:* https: "
    "wss:; frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'self'";

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the two-line minisign public-key file
};

struct EmbeddedConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;
  desktop::WindowSettings main_window;
  std::string content_security_policy;
  UpdaterSettings updater;
};

struct AppContext {
  EmbeddedConfig config;
  std::shared_ptr<const AssetStore> assets;
  desktop::Icon default_icon;
  PackageInfo package;
  std::vector<std::string> global_scripts;  // core, the plugins, then path, image, menu, tray
};

// The 32 x 32 default window icon (also the tray icon): RGBA, transparent corners.
desktop::Icon default_window_icon();

AppContext build_context(std::shared_ptr<const AssetStore> assets);

}  // namespace pellum
