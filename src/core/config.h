// Deployment settings, resolved afresh on every use (environment first, then the per-user
// configuration file ~/.vardin/config.json, then the built-in defaults): nothing is cached, so
// an edited file or a changed environment is seen by the next use.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.h"

namespace pellum {

// The built-in https web origin, without a trailing slash; set at build time.
inline constexpr std::string_view DEFAULT_WEB_ORIGIN = PELLUM_DEFAULT_WEB_ORIGIN;

// $HOME when set (even when empty), else $USERPROFILE, else none. The bytes are kept as they are.
std::optional<std::filesystem::path> home_dir();

// home_dir/.vardin/config.json.
std::optional<std::filesystem::path> user_config_path();

// The configuration file read whole and parsed; none (silently) when there is no home, no file,
// no valid UTF-8 or no valid JSON.
std::optional<nlohmann::json> read_user_config();

// VARDIN_BACKEND_BASE_URL when it is not blank; else deployment.backend_base_url when that key
// exists, else remote_orchestration.gateway_url; trailing "/" removed; none when unusable.
std::optional<std::string> backend_base_url();

// Command: {"backendBaseUrl": backend_base_url or ""}.
CommandResult get_backend_bootstrap(CommandCall& call);

}  // namespace pellum
