// The start of the device relay task, once the agent is ready (the relay's own unit fills it).
#pragma once

#include "desktop/desktop.h"

namespace pellum {

// Starts the relay task detached on the runtime and returns at once.
void start_device_relay(desktop::App& app);

}  // namespace pellum
