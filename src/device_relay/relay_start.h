// The one way the relay is started: once, by the agent start-up task after its first shell-ready.
#pragma once

#include "desktop/desktop.h"

namespace pellum {

// Spawns the relay task on the runtime; later calls do nothing.
void start_device_relay(desktop::App& app);

}  // namespace pellum
