// The agent start-up task: waits for the agent (started or reused) to become healthy, reads its
// mode and flavor, runs the development steps, then marks the shell ready, announces it and
// starts the device relay. It runs once per process.
#pragma once

#include "desktop/desktop.h"
#include "support/async.h"

namespace pellum {

// The fixed e-mail address of the local development account.
inline constexpr const char* LOCAL_DEV_EMAIL = "local-dev@localhost";

Task<void> agentd_startup_task(desktop::App& app);
void start_agentd_startup_task(desktop::App& app);

}  // namespace pellum
