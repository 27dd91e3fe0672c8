// The framework plugins the shell adds, in order: shell (open URLs), updater, notification,
// dialog and global shortcut; and the framework's own command areas.
#pragma once

#include <vector>

#include "desktop/desktop.h"

namespace pellum {

std::vector<desktop::Plugin> shell_plugins();

// The framework's core areas other than events (which the desktop layer answers itself).
std::vector<desktop::Plugin> framework_areas();

}  // namespace pellum
