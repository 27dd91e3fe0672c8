// The pane's rectangle as the front end sends it: logical units from the top-left corner of the
// main window's content area, read as a record (object with the four names, or array of four).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/desktop.h"

namespace pellum::browser_pane {

struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The decoder's message on failure ("missing field `height`", "duplicate field `x`",
// "invalid length 3, expected struct Bounds with 4 elements", ...).
std::expected<Bounds, std::string> read_bounds(std::string_view text);
std::expected<Bounds, std::string> deserialize_bounds(const desktop::Json& value);

}  // namespace pellum::browser_pane
