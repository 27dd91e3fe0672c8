// Test hooks into the GTK layer (no GTK types): drive the main loop until a condition holds, run
// script in a window's page with its awaited result back as JSON, read and resize a window.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk::probe {

using namespace std::chrono_literals;

// Iterates the default main context until `done` holds or `limit` has passed; returns done().
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s);

// The same, checking `done` at least every 20 ms, for conditions that no event of the loop reports
// (what the screen shows).
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s);

// A window's client area as the screen shows it: 0xRRGGBB per pixel, row by row from the top.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
};
std::expected<Pixels, std::string> window_pixels(Window& window);

// What a window holds in windows of the display: GDK windows under its own (its widgets' client
// windows among them) and X windows under its X window, its own not counted.
struct WindowTree {
  int gdk_windows = 0;
  int x_windows = 0;
};
std::expected<WindowTree, std::string> window_tree(Window& window);

// Asks the window manager for a new size of the window's client area.
void resize_window(Window& window, int width, int height);

// Runs `body` as the body of an async function in the page of the window's own web view and
// waits for the value it returns (awaited). A thrown error comes back as its text.
std::expected<Json, std::string> run_js(Window& window, const std::string& body,
                                        std::chrono::milliseconds limit = 30s);

// The same in a child web view.
std::expected<Json, std::string> run_js(Webview& webview, const std::string& body,
                                        std::chrono::milliseconds limit = 30s);

}  // namespace pellum::desktop::gtk::probe
