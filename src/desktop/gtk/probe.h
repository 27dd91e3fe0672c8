// Test hooks into the GTK layer (no GTK types): drive the main loop until a condition holds, and
// run script in a window's page with its awaited result back as JSON.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk::probe {

using namespace std::chrono_literals;

// Iterates the default main context until `done` holds or `limit` has passed; returns done().
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s);

// Runs `body` as the body of an async function in the page of the window's own web view and
// waits for the value it returns (awaited). A thrown error comes back as its text.
std::expected<Json, std::string> run_js(Window& window, const std::string& body,
                                        std::chrono::milliseconds limit = 30s);

// The same in a child web view.
std::expected<Json, std::string> run_js(Webview& webview, const std::string& body,
                                        std::chrono::milliseconds limit = 30s);

}  // namespace pellum::desktop::gtk::probe
