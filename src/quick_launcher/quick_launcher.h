// Start-up of the quick launcher: applies the stored shortcut (announcing a failure to the
// pages). The quick window is made, hidden, once the main page has loaded (the shell's window
// events), so the first press only has to show it.
#pragma once

#include "desktop/desktop.h"

namespace pellum {

void init_quick_launcher(desktop::App& app);

}  // namespace pellum
