// Turns the address a user typed for the browser pane into an absolute http(s) URL, or into the
// message that tells the user why it cannot be opened there. Pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace pellum::browser_pane {

// The serialised URL, or "Empty address", "Invalid address: {parser's reason}" or
// "The {scheme}: scheme is not allowed in the browser pane".
std::expected<std::string, std::string> normalize_pane_url(std::string_view typed);

}  // namespace pellum::browser_pane
