// The quick window: a small borderless always-on-top window on the quick-entry page. Showing it
// remembers which application and window were in front and takes the focus (twice: the window
// manager may still be busy mapping the window the first time); hiding it hands the focus back.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "desktop/desktop.h"
#include "core/command.h"

namespace pellum {

inline constexpr std::string_view QUICK_WINDOW_LABEL = "quick";
inline constexpr std::chrono::milliseconds QUICK_FOCUS_DELAY_MS{150};
inline constexpr std::string_view QUICK_SHOWN_EVENT = "quick-shown";
inline constexpr std::string_view QUICK_SUBMIT_EVENT = "quick-submit";
inline constexpr std::string_view MAIN_WINDOW_MISSING = "main window missing";

desktop::WindowSettings quick_window_settings();

// The window labelled "quick", made hidden when it does not exist yet.
std::expected<std::shared_ptr<desktop::Window>, std::string> ensure_quick_window(desktop::App& app);

// Main thread: records the frontmost application and the time, activates us, centres, shows and
// focuses the window, announces it and starts the delayed second focus step.
void show_quick_window(desktop::App& app, const std::shared_ptr<desktop::Window>& window);

// Body of the short-lived thread of the second focus step: waits, then posts the focus through
// a poster that holds no reference to the application, for a window it does not keep alive.
void quick_focus_thread(const desktop::MainPoster& post, std::weak_ptr<desktop::Window> window);

// Focuses a window that is visible and not minimised; leaves any other alone (focusing would
// show a hidden window again).
void give_focus(desktop::Window& window);

// Main thread: brings that window of the application with that process id back to the front
// (the application's window nearest the front when that one is gone); nothing for pid 0.
void reactivate_app(desktop::App& app, int pid, desktop::WindowHandle window);

// Commands of the quick page.
CommandResult quick_hide(CommandCall& call);
CommandResult quick_submit(CommandCall& call);

}  // namespace pellum
