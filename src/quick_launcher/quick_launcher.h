// Start-up of the quick launcher: applies the stored shortcut (announcing a failure to the
// pages) and makes the quick window, hidden, so the first press only has to show it.
#pragma once

#include "desktop/desktop.h"

namespace pellum {

void init_quick_launcher(desktop::App& app);

}  // namespace pellum
