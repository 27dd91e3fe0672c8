// The start-up routine, run once on the main thread when the event loop is ready and the main
// window exists.
#pragma once

#include "desktop/desktop.h"

namespace pellum {

desktop::Result setup(desktop::App& app);

struct ShellState;

// The policy-service step of setup: starts the local service that the user configuration names
// (unless one answers already) and, after trying, its watchdog.
void start_configured_policy_service(desktop::App& app, ShellState& state);

}  // namespace pellum
