// Where the pane goes: the front end's rectangle inside the main window, used unchanged, with an
// optional diagnostic line (`VARDIN_DEBUG_BROWSER_PANE`) of the main window's geometry.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "browser_pane/bounds.h"
#include "desktop/desktop.h"

namespace pellum::browser_pane {

inline constexpr std::string_view PANE_LABEL = "vardin-browser-pane";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr double SMALLEST_EXTENT = 1;
// Farther than any screen reaches, near enough for every conversion to whole pixels.
inline constexpr double LARGEST_EXTENT = 1'000'000;
inline constexpr double FARTHEST_OFFSET = 1'000'000;

// The rectangle the pane is placed at: the requested one, its edges held within
// ±FARTHEST_OFFSET and its extents within [SMALLEST_EXTENT, LARGEST_EXTENT]. Writes the debug line
// (with the bounds as requested) when the switch is set. Main thread.
Bounds pane_rect(desktop::App& app, const Bounds& bounds);

// The debug line (without its line end) for a main window and the requested bounds.
std::string debug_line(const desktop::Window& main, const Bounds& requested);

// The pane, looked up afresh by its label under the main window; null when absent. Main thread.
std::shared_ptr<desktop::Webview> find_pane(desktop::App& app);

// The pane's size for a rectangle, within [SMALLEST_EXTENT, LARGEST_EXTENT]: never below one
// unit, so the web view stays a real widget.
desktop::LogicalSize pane_size(const Bounds& rect);

}  // namespace pellum::browser_pane
