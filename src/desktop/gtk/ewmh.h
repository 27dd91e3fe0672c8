// Focus hand-over between applications through the window manager (EWMH over Xlib): which
// window (and application) is frontmost, and bringing a given window or process forward.
#pragma once

#include <optional>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

// The X window the window manager holds active (_NET_ACTIVE_WINDOW), if any.
std::optional<unsigned long> active_window();
// The active window with its process (_NET_WM_PID); none when it names no process.
std::optional<FrontWindow> active_client();
// Asks the window manager to activate `window` when it is still a client window of process
// `pid`, else that process's client window nearest the front.
Result activate_client(int pid, WindowHandle window);

}  // namespace pellum::desktop::gtk
