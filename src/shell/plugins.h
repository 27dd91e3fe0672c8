// The framework plugins the shell adds, in order: shell (open URLs), updater, notification,
// dialog and global shortcut.
#pragma once

#include <vector>

#include "desktop/desktop.h"

namespace pellum {

std::vector<desktop::Plugin> shell_plugins();

}  // namespace pellum
