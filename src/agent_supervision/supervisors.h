// The two watchdogs of the shell's own children: the agent daemon's supervisor (restarts it and
// tells the front end about crashes, recoveries and giving up) and the policy service's (restarts
// it, reporting to agentd.log only). Both give up after five restart attempts.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/desktop.h"
#include "support/async.h"

namespace pellum {

inline constexpr std::uint32_t SUPERVISOR_RESTART_LIMIT = 5;

Task<void> supervise_agentd(desktop::App& app);
Task<void> supervise_policy_service(desktop::App& app, std::string repo_root, std::uint16_t port);

// Detached starts of the tasks above (the policy service's on POLICY_SERVICE_PORT unless given).
void start_agentd_supervisor(desktop::App& app);
void start_policy_service_supervisor(desktop::App& app, std::string repo_root);
void start_policy_service_supervisor(desktop::App& app, std::string repo_root, std::uint16_t port);

}  // namespace pellum
