// The run-event callback: at exit the children the shell started are stopped.
#pragma once

#include "desktop/desktop.h"

namespace pellum {

void on_run_event(desktop::App& app, desktop::RunEvent& event);

}  // namespace pellum
