// The development auto-configuration: when the agent reports a development build, point the
// user configuration file at a local policy service and start that service with its watchdog.
// An existing policy_service_url is never overridden, and a file that cannot be read or parsed
// is left exactly as it is.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent_supervision/policy_service.h"
#include "desktop/desktop.h"
#include "support/async.h"

namespace pellum {

// The root to write, or none when the file must stay as it is (a non-empty policy_service_url
// is set, or the root is not an object). No root (no file) starts from an empty object.
std::optional<nlohmann::json> merge_dev_config(std::optional<nlohmann::json> root,
                                               std::string_view repo_root);

// Runs the whole auto-configuration for `repo_root`; every outcome is one line of agentd.log.
// `port` is the policy service's (POLICY_SERVICE_PORT outside tests).
Task<void> run_dev_autoconfig(desktop::App& app, std::string repo_root,
                              std::uint16_t port = POLICY_SERVICE_PORT);

}  // namespace pellum
