// Focus hand-over between applications through the window manager (EWMH over Xlib): which
// application is frontmost, and bringing a given process's window forward.
#pragma once

#include <optional>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

std::optional<int> active_window_pid();
// The X window the window manager holds active (_NET_ACTIVE_WINDOW), if any.
std::optional<unsigned long> active_window();
Result activate_pid(int pid);

}  // namespace pellum::desktop::gtk
