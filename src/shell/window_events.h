// Window and tray behaviour: closing the main window only hides it, the quick window is made
// (hidden) once the main page has loaded and hides on a late focus loss, and the tray's menu opens
// the main window or quits.
#pragma once

#include <cstdint>

#include "desktop/desktop.h"

namespace pellum {

// A focus loss of the quick window this soon after its showing is ignored.
inline constexpr std::uint64_t QUICK_BLUR_GRACE_MS = 600;

void on_window_event(desktop::App& app, desktop::Window& window, desktop::WindowEvent& event);
void on_tray_menu_event(desktop::App& app, const std::string& item_id);
void on_tray_icon_event(desktop::TrayIconEventKind event);

}  // namespace pellum
