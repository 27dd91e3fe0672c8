// The start of the scheduled-task completion poller.
#pragma once

#include "desktop/desktop.h"

namespace pellum {

void start_task_poller(desktop::App& app);

}  // namespace pellum
