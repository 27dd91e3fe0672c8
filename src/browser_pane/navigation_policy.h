// The pane web view's navigation filter: the pane goes only to http and https addresses, and
// the front end hears of every address it goes to, links followed inside the page included.
#pragma once

#include <string>
#include <string_view>

#include "desktop/desktop.h"

namespace pellum::browser_pane {

inline constexpr std::string_view PANE_URL_EVENT = "browser-pane-url";

// True when the pane may go to the URL: an http or https address.
bool pane_may_go_to(const std::string& url);

// True to let the navigation proceed; then `browser-pane-url` was emitted with the URL.
bool on_pane_navigation(desktop::App& app, const std::string& url);

}  // namespace pellum::browser_pane
