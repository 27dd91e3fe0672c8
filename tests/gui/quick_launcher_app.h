// The quick launcher on the GTK layer under a real X server, set up as the shell sets it up: a
// main window, the launcher's start-up as setup, the shell's window-event handler and commands.
// Keys are pressed through XTEST (xdotool), with the pauses a person makes between presses.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "desktop/gtk/gtk_app.h"
#include "desktop/gtk/probe.h"
#include "fixtures/files.h"
#include "fixtures/headless_config.h"
#include "fixtures/process.h"
#include "probe_pages.h"
#include "quick_launcher/quick_launcher.h"
#include "quick_launcher/quick_state.h"
#include "quick_launcher/quick_window.h"
#include "shell/window_events.h"

namespace pellum::test {

using namespace std::chrono_literals;

inline const std::string QUICK_TEST_PAGE =
    "<!doctype html><html><head><title>page</title></head><body>page</body></html>";

// Runs `body` on the main loop once the application is ready and its quick window made (hidden,
// after the main page's load), then exits; returns run's status.
inline int run_quick_launcher(std::function<void(desktop::App&)> body) {
  auto main = app_window("main");
  main.inner_size = {500, 400};
  desktop::Handlers handlers = command_handlers();
  handlers.capability = [](const std::string&, const desktop::Caller& caller) { return caller.local; };
  handlers.setup = [](desktop::App& app) -> desktop::Result {
    init_quick_launcher(app);
    return {};
  };
  handlers.window_event = on_window_event;
  handlers.run_event = [body](desktop::App& app, desktop::RunEvent& event) {
    if (event.kind != desktop::RunEventKind::Ready) return;
    // The quick window is made once the main page has loaded.
    desktop::gtk::probe::iterate_until([&] { return app.window("quick") != nullptr; }, 20s);
    body(app);
    // The delayed focus step of a showing runs on a thread of its own; let it finish.
    desktop::gtk::probe::iterate_until([] { return false; }, 3 * QUICK_FOCUS_DELAY_MS);
    app.exit(0);
  };
  return desktop::gtk::run(page_config({main}, QUICK_TEST_PAGE), std::move(handlers),
                           [](desktop::App& app) { app.manage(std::make_shared<QuickState>()); });
}

// The stored shortcut, as the settings page would have saved it.
inline void store_shortcut(const std::string& accelerator) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(config) << "run under tests/gui/isolated";
  write_text(std::filesystem::path(config) / "app.vardin.desktop" / "quick_shortcut.json",
             R"({"enabled":true,"accelerator":)" + desktop::Json(accelerator).dump() + "}");
}

// Sends keys through the X server, as a keyboard would, while the main loop runs.
inline bool press_keys(const std::string& keys) {
  Process xdotool({.program = "/usr/bin/xdotool", .arguments = {"key", keys}});
  bool ended = desktop::gtk::probe::iterate_until([&] { return !xdotool.running(); }, 20s);
  return ended && xdotool.wait_exit(1s) == 0;
}

// A person's pause between two presses; the main loop keeps running.
inline void pause_between_presses(std::chrono::milliseconds pause = 1s) {
  desktop::gtk::probe::iterate_until([] { return false; }, pause);
}

// Counts the quick page's `quick-shown` events from now on (the page is loaded first).
inline bool count_quick_shown(desktop::Window& quick) {
  if (!page_reaches(quick, "return typeof window.__PELLUM__ === 'object';", true)) return false;
  auto listening = desktop::gtk::probe::run_js(quick, R"JS(
    window.shown = 0;
    await window.__PELLUM__.event.listen('quick-shown', () => { window.shown += 1; });
    return true;)JS");
  return listening && *listening == true;
}

inline int quick_shown_count(desktop::Window& quick) {
  auto count = desktop::gtk::probe::run_js(quick, "return window.shown;");
  return count && count->is_number_integer() ? count->get<int>() : -1;
}

// Presses `keys` and waits until the quick window is shown and focused.
inline bool press_to_show(desktop::Window& quick, const std::string& keys) {
  return press_keys(keys) &&
         desktop::gtk::probe::iterate_until([&] { return quick.is_visible() && quick.is_focused(); }, 20s);
}

}  // namespace pellum::test
