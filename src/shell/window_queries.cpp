/*
 * Registers the read-only queries and a few window actions that pages call in the app, window and
 * webview areas. Most answers come from a snapshot: a window's facts for the getters, the app's
 * screens for the monitor queries, and the web views gathered from every window's facts. The
 * target window or web view is the one named by an optional "label" argument, otherwise the
 * caller's own. Each command answers at once through `now`, except theme, which answers later when
 * the colour scheme is known.
 */
#include "shell/window_queries.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellum {
namespace {

using desktop::Monitor;
using desktop::WindowFacts;

// Positions and sizes go out in physical pixels as {x, y} and {width, height}.
Json position_json(desktop::PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(desktop::PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }

Json monitor_json(const Monitor& m) {
  // A monitor without a name gives null for it. The work area has its own position and size beside
  // the monitor's full bounds.
  return Json{{"name", m.name ? Json(*m.name) : Json(nullptr)},
              {"size", size_json(m.size)},
              {"position", position_json(m.position)},
              {"workArea", {{"position", position_json(m.work_position)}, {"size", size_json(m.work_size)}}},
              {"scaleFactor", m.scale_factor}};
}

Json optional_monitor(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : Json(nullptr); }

// The window a getter is about: the one named by `label`, else the caller's own.
std::expected<std::shared_ptr<desktop::Window>, std::string> target_window(CommandCall& call) {
  auto label = call.args.optional_string("label");
  if (!label) return std::unexpected(label.error());
  // An absent label falls back to the window the call came from.
  const std::string name = label->value_or(call.caller.window_label);
  auto window = call.app.window(name);
  if (!window) return std::unexpected("window with label `" + name + "` not found");
  return window;
}

std::expected<WindowFacts, std::string> target_facts(CommandCall& call) {
  auto window = target_window(call);
  if (!window) return std::unexpected(window.error());
  // Each call takes a fresh snapshot of the facts, so a getter never sees values cached from an
  // earlier call.
  return (*window)->facts();
}

using Getter = Json (*)(const WindowFacts&);

// The window's own getters, each read from its facts.
const std::vector<std::pair<const char*, Getter>>& window_getters() {
  // Built once on first use and kept for the process. The registration loop makes one command per
  // entry, named "plugin:window|" followed by the entry's name.
  static const std::vector<std::pair<const char*, Getter>> getters{
      {"title", [](const WindowFacts& f) { return Json(f.title); }},
      {"inner_position", [](const WindowFacts& f) { return position_json(f.inner_position); }},
      {"outer_position", [](const WindowFacts& f) { return position_json(f.outer_position); }},
      {"inner_size", [](const WindowFacts& f) { return size_json(f.inner_size); }},
      {"outer_size", [](const WindowFacts& f) { return size_json(f.outer_size); }},
      {"scale_factor", [](const WindowFacts& f) { return Json(f.scale_factor); }},
      {"current_monitor", [](const WindowFacts& f) { return optional_monitor(f.monitor); }},
      {"is_always_on_top", [](const WindowFacts& f) { return Json(f.always_on_top); }},
      {"is_closable", [](const WindowFacts& f) { return Json(f.closable); }},
      {"is_decorated", [](const WindowFacts& f) { return Json(f.decorated); }},
      {"is_enabled", [](const WindowFacts& f) { return Json(f.enabled); }},
      {"is_focused", [](const WindowFacts& f) { return Json(f.focused); }},
      {"is_fullscreen", [](const WindowFacts& f) { return Json(f.fullscreen); }},
      {"is_maximizable", [](const WindowFacts& f) { return Json(f.maximizable); }},
      {"is_maximized", [](const WindowFacts& f) { return Json(f.maximized); }},
      {"is_minimizable", [](const WindowFacts& f) { return Json(f.minimizable); }},
      {"is_minimized", [](const WindowFacts& f) { return Json(f.minimized); }},
      {"is_resizable", [](const WindowFacts& f) { return Json(f.resizable); }},
      {"is_visible", [](const WindowFacts& f) { return Json(f.visible); }},
      // Names of a mobile system's scene and activity: a desktop window has neither.
      {"activity_name", [](const WindowFacts&) { return Json(nullptr); }},
      {"scene_identifier", [](const WindowFacts&) { return Json(nullptr); }},
  };
  return getters;
}

// A coordinate of the screen, in physical pixels.
std::expected<double, std::string> coordinate(const CommandArgs& args, const char* key) {
  auto value = args.value(key);
  if (!value) return std::unexpected(value.error());
  // Integers and fractions are both accepted and read as double.
  if (!value->is_number())
    return std::unexpected(args.invalid(key, "invalid type: " + describe_json(*value) + ", expected a number"));
  return value->get<double>();
}

CommandResult monitor_from_point(CommandCall& call) {
  auto x = coordinate(call.args, "x");
  if (!x) return std::unexpected(x.error());
  auto y = coordinate(call.args, "y");
  if (!y) return std::unexpected(y.error());
  for (const auto& m : call.app.screens().monitors) {
    // The bounds are half-open: for a monitor at x 0 with width 1920, x 1919.5 is inside and 1920
    // is not. The first match in monitor order wins, and a point on no monitor gives null.
    const bool inside = *x >= m.position.x && *x < m.position.x + m.size.width && *y >= m.position.y &&
                        *y < m.position.y + m.size.height;
    if (inside) return monitor_json(m);
  }
  return Json(nullptr);
}

CommandResult available_monitors(CommandCall& call) {
  Json list = Json::array();
  for (const auto& m : call.app.screens().monitors) list.push_back(monitor_json(m));
  return list;
}

CommandResult primary_monitor(CommandCall& call) {
  auto screens = call.app.screens();
  // A missing primary index, or one past the end of the list, gives null instead of indexing the
  // list.
  if (!screens.primary || *screens.primary >= screens.monitors.size()) return Json(nullptr);
  return monitor_json(screens.monitors[*screens.primary]);
}

CommandResult cursor_position(CommandCall& call) { return position_json(call.app.screens().cursor); }

CommandResult all_windows(CommandCall& call) { return Json(call.app.window_labels()); }

CommandResult toggle_maximize(CommandCall& call) {
  auto window = target_window(call);
  if (!window) return std::unexpected(window.error());
  if (auto toggled = (*window)->toggle_maximize(); !toggled) return std::unexpected(toggled.error());
  return Json(nullptr);
}

// The window's theme is the desktop's: no window of the shell sets one of its own.
void theme(ServedCall& call) {
  auto window = target_window(call);
  // The target is resolved only to reject an unknown label. The answer does not depend on which
  // window it is.
  if (!window) return call.responder->reject(window.error());
  // The shared responder is captured by value, so it outlives this function and the callback can
  // resolve it later. Any scheme other than Dark answers "light".
  call.app.color_scheme([responder = call.responder](desktop::ColorScheme scheme) {
    responder->resolve(scheme == desktop::ColorScheme::Dark ? "dark" : "light");
  });
}

// ---- web views ----

struct FoundWebview {
  // Keeps the window so that its label and actions can still be reached once the facts snapshot is
  // taken.
  std::shared_ptr<desktop::Window> window;
  desktop::WebviewFacts facts;
};

// Every web view of every window: the window's own first, then those placed over it.
std::vector<FoundWebview> all_webviews(desktop::App& app) {
  std::vector<FoundWebview> found;
  for (const auto& label : app.window_labels()) {
    auto window = app.window(label);
    // A window that disappears between listing and lookup, or whose facts fail, is skipped rather
    // than failing the whole query.
    if (!window) continue;
    auto facts = window->facts();
    if (!facts) continue;
    for (auto& view : facts->webviews) found.push_back({window, std::move(view)});
  }
  return found;
}

std::expected<FoundWebview, std::string> target_webview(CommandCall& call) {
  auto label = call.args.optional_string("label");
  if (!label) return std::unexpected(label.error());
  // The default is the caller's web view label, not its window label. The first web view with that
  // label across all windows wins.
  const std::string name = label->value_or(call.caller.webview_label);
  for (auto& view : all_webviews(call.app))
    if (view.facts.label == name) return view;
  return std::unexpected("webview with label `" + name + "` not found");
}

CommandResult get_all_webviews(CommandCall& call) {
  Json list = Json::array();
  for (const auto& view : all_webviews(call.app))
    list.push_back(Json{{"windowLabel", view.window->label()}, {"label", view.facts.label}});
  return list;
}

CommandResult webview_position(CommandCall& call) {
  auto view = target_webview(call);
  if (!view) return std::unexpected(view.error());
  return position_json(view->facts.position);
}

CommandResult webview_size(CommandCall& call) {
  auto view = target_webview(call);
  if (!view) return std::unexpected(view.error());
  return size_json(view->facts.size);
}

// The developer tools of a shell page, where the build has them; a child web view's page is
// not the shell's and gets none.
CommandResult toggle_devtools(CommandCall& call) {
  auto view = target_webview(call);
  if (!view) return std::unexpected(view.error());
  // A web view whose label differs from its window's counts as a child view, and the call answers
  // null without toggling anything.
  if (view->facts.label != view->window->label()) return Json(nullptr);
  if (auto toggled = view->window->toggle_devtools(); !toggled) return std::unexpected(toggled.error());
  return Json(nullptr);
}

// ---- the app ----

// The package kinds the framework names (deb, rpm, appimage, ...) do not include this shell's
// install tree.
CommandResult bundle_type(desktop::App&, const CommandArgs&) { return Json(nullptr); }

}  // namespace

void add_window_queries(ServedCommands& table) {
  table.emplace("plugin:app|name", now([](desktop::App& app, const CommandArgs&) -> CommandResult {
                  return Json(app.config().product_name);
                }));
  table.emplace("plugin:app|version", now([](desktop::App& app, const CommandArgs&) -> CommandResult {
                  return Json(app.config().version);
                }));
  // Reports the application's own version, the same value that "version" gives.
  table.emplace("plugin:app|framework_version",
                now([](desktop::App& app, const CommandArgs&) -> CommandResult {
                  return Json(app.config().version);
                }));
  table.emplace("plugin:app|identifier", now([](desktop::App& app, const CommandArgs&) -> CommandResult {
                  return Json(app.config().identifier);
                }));
  table.emplace("plugin:app|bundle_type", now(bundle_type));
  table.emplace("plugin:app|supports_multiple_windows",
                now([](desktop::App&, const CommandArgs&) -> CommandResult { return Json(true); }));

  // Each getter is captured by value in its own command. If a name already has an entry, emplace
  // leaves that entry unchanged.
  for (const auto& [name, getter] : window_getters()) {
    table.emplace(std::string("plugin:window|") + name, now([getter](CommandCall& call) -> CommandResult {
                    auto facts = target_facts(call);
                    if (!facts) return std::unexpected(facts.error());
                    return getter(*facts);
                  }));
  }
  table.emplace("plugin:window|available_monitors", now(available_monitors));
  table.emplace("plugin:window|primary_monitor", now(primary_monitor));
  table.emplace("plugin:window|monitor_from_point", now(monitor_from_point));
  table.emplace("plugin:window|cursor_position", now(cursor_position));
  table.emplace("plugin:window|get_all_windows", now(all_windows));
  table.emplace("plugin:window|internal_toggle_maximize", now(toggle_maximize));
  // Registered without `now` because it answers through the responder later instead of returning a
  // result.
  table.emplace("plugin:window|theme", theme);

  table.emplace("plugin:webview|get_all_webviews", now(get_all_webviews));
  table.emplace("plugin:webview|webview_position", now(webview_position));
  table.emplace("plugin:webview|webview_size", now(webview_size));
  table.emplace("plugin:webview|internal_toggle_devtools", now(toggle_devtools));
}

}  // namespace pellum
