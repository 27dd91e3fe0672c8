// Keeps this device attached to the backend's scheduler for the life of the process: waits for a
// session, makes sure the device has an identifier, runs one relay session, pauses, starts over.
#pragma once

#include "desktop/desktop.h"
#include "device_relay/relay_settings.h"
#include "support/async.h"

namespace pellum::device_relay {

// Never returns. `app` must outlive the task (it lives as long as the process).
Task<void> device_relay_task(desktop::App& app, RelaySettings settings = {});

}  // namespace pellum::device_relay
