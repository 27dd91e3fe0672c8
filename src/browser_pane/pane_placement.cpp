/*
 * Computes where the pane web view goes and finds it. pane_rect clamps the requested corner to
 * ±FARTHEST_OFFSET and the extents through pane_size. When the switch is set, it first writes one
 * line describing the main window's geometry to stderr. find_pane looks the pane up by label under
 * the main window on each call, so a closed pane is simply not found.
 */
#include "browser_pane/pane_placement.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <charconv>

namespace pellum::browser_pane {
namespace {

// The pane sits exactly where the front end asks: its rectangle is already relative to the
// content area the pane is placed in.
constexpr double OFFSET_X = 0;
constexpr double OFFSET_Y = 0;

// Only the variable's presence is tested, so any value, even an empty one, turns the line on.
bool debug_enabled() { return std::getenv("VARDIN_DEBUG_BROWSER_PANE") != nullptr; }

// Shortest text that reads back as the same number: 56, 0.5, 1e+21.
std::string number(double value) {
  char buffer[32];
  // The text ends where to_chars' returned pointer says; the buffer is not null-terminated.
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

std::string show(desktop::PhysicalPosition p) {
  return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}
std::string show(desktop::PhysicalSize s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

std::string show(const Bounds& b) {
  return "{x: " + number(b.x) + ", y: " + number(b.y) + ", width: " + number(b.width) +
         ", height: " + number(b.height) + "}";
}

}  // namespace

std::string debug_line(const desktop::Window& main, const Bounds& requested) {
  auto geometry = main.geometry();
  // Each slot reads one member of the same geometry result; when the geometry cannot be read,
  // every slot shows that error text instead.
  auto part = [&](auto member) -> std::string {
    if (!geometry) return geometry.error();
    return show(member(*geometry));
  };
  return "[browser_pane] scale=" + number(main.scale_factor()) +
         " outer_pos=" + part([](auto& g) { return g.outer_position; }) +
         " inner_pos=" + part([](auto& g) { return g.inner_position; }) +
         " outer_size=" + part([](auto& g) { return g.outer_size; }) +
         " inner_size=" + part([](auto& g) { return g.inner_size; }) +
         " main_pos=" + part([](auto& g) { return g.webview_position; }) +
         " main_size=" + part([](auto& g) { return g.webview_size; }) + " requested=" + show(requested) +
         " offset=(" + number(OFFSET_X) + "," + number(OFFSET_Y) + ")";
}

Bounds pane_rect(desktop::App& app, const Bounds& bounds) {
  if (debug_enabled()) {
    if (auto main = app.window(std::string(MAIN_WINDOW_LABEL))) {
      std::string line = debug_line(*main, bounds) + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }
  // Holds a far-off corner near the screen, e.g. x = 5e9 becomes 1e6 and y = -5e9 becomes -1e6.
  auto edge = [](double v) { return std::clamp(v, -FARTHEST_OFFSET, FARTHEST_OFFSET); };
  auto size = pane_size(bounds);
  return Bounds{edge(bounds.x + OFFSET_X), edge(bounds.y + OFFSET_Y), size.width, size.height};
}

std::shared_ptr<desktop::Webview> find_pane(desktop::App& app) {
  auto main = app.window(std::string(MAIN_WINDOW_LABEL));
  if (!main) return nullptr;
  return main->child_webview(std::string(PANE_LABEL));
}

desktop::LogicalSize pane_size(const Bounds& rect) {
  // A width of 0 or below becomes 1, and 2e6 becomes 1e6.
  auto extent = [](double v) { return std::clamp(v, SMALLEST_EXTENT, LARGEST_EXTENT); };
  return {extent(rect.width), extent(rect.height)};
}

}  // namespace pellum::browser_pane
