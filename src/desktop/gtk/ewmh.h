// Focus hand-over between applications through the window manager (EWMH over Xlib): which
// application is frontmost, and bringing a given process's window forward.
#pragma once

#include <optional>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

std::optional<int> active_window_pid();
Result activate_pid(int pid);

}  // namespace pellum::desktop::gtk
