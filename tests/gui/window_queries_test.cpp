// The getters of the app, its windows and web views from a real page through the channel, held
// against what X and the window manager say of the same windows (xdotool), what the pointer and
// the screen are, and the desktop's colour scheme as gsettings sets it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/gtk/probe.h"
#include "probe_pages.h"
#include "served_commands_app.h"

namespace pellum::desktop::window_queries_gui_test {
namespace {

using namespace std::chrono_literals;
namespace probe = gtk::probe;
using test::page_reaches;
using test::xdotool;

// main keeps app_window's defaults. quick is hidden, fixed in size and always on top, and the
// tests expect exactly these flags back from its getters.
AppConfig queries_config() {
  WindowSettings main = test::app_window("main");
  WindowSettings quick = test::app_window("quick");
  quick.visible = false;
  quick.resizable = false;
  quick.always_on_top = true;
  return test::page_config({main, quick}, "<!doctype html><html><body>queries</body></html>");
}

// The page's answers to each call, {ok: value} or {err: text}, by "command args" (no arguments
// written as {}).
Json answers(Window& window, const std::vector<std::pair<std::string, Json>>& calls) {
  // Each call becomes a [command, args] pair. Null args, written {} in the call lists, become an
  // empty object, so the key reads "command {}".
  Json list = Json::array();
  for (const auto& [command, args] : calls) list.push_back(Json::array({command, args.is_null() ? Json::object() : args}));
  // One page evaluation awaits each call in order. It keys each result by command, a space and
  // JSON.stringify(args), such as "plugin:window|title {\"label\":\"quick\"}". That key must equal
  // args.dump() on this side. A repeated command with the same args keeps only the last answer.
  auto got = probe::run_js(window, "const out = {};"
                                   "for (const [c, a] of " + list.dump() + ") {"
                                   "  try { out[c + ' ' + JSON.stringify(a)] = {ok: await window.__PELLUM__.core.invoke(c, a)}; }"
                                   "  catch (e) { out[c + ' ' + JSON.stringify(a)] = {err: e}; } }"
                                   "return out;");
  // On a failed probe the result holds only "probe", so every expected key is missing and
  // comparisons print the probe error.
  return got ? *got : Json{{"probe", got.error()}};
}

// When the key is missing, the whole map comes back, so an assertion against ok(...) fails and
// shows what the page did return.
Json answer(Window& window, const std::string& command, const Json& args = Json::object()) {
  auto all = answers(window, {{command, args}});
  auto key = command + " " + args.dump();
  return all.contains(key) ? all[key] : all;
}

// What X says of the window's content area: "WIDTH" and "HEIGHT" of it, and "X" and "Y" of its
// top-left corner, found by moving the pointer there (xdotool's own "X" and "Y" count the
// frame's offset twice).
std::map<std::string, int> x_geometry(const std::string& title) {
  // The anchored pattern matches the exact title, and --onlyvisible skips hidden windows such as
  // quick.
  const std::vector<std::string> search{"search", "--onlyvisible", "--name", "^" + title + "$"};
  // Appends a command chain to the search; "%1" stands for the first window found.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = search;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  auto geometry = test::run_beside_loop("/usr/bin/xdotool", with({"getwindowgeometry", "--shell", "%1"}));
  // Moving the pointer to window-relative 0,0 and reading its location gives the content area's
  // top-left in screen coordinates. --sync waits until the pointer has arrived.
  auto corner = test::run_beside_loop(
      "/usr/bin/xdotool", with({"mousemove", "--sync", "--window", "%1", "0", "0", "getmouselocation", "--shell"}));
  std::map<std::string, int> values;
  // Keeps only the listed keys from "KEY=value" lines; std::stoi throws on a non-numeric value.
  auto read = [&values](const std::string& output, std::initializer_list<const char*> keys) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      for (const char* key : keys)
        if (line.substr(0, eq) == key) values[key] = std::stoi(line.substr(eq + 1));
    }
  };
  read(geometry.output, {"WIDTH", "HEIGHT"});
  read(corner.output, {"X", "Y"});
  // Holds four entries only if both commands printed their lines, which the test checks.
  return values;
}

// The shape the page uses for a successful answer.
Json ok(Json value) { return Json{{"ok", std::move(value)}}; }

TEST(WindowQueriesGui, AnswerWhatTheScreenAndTheWindowManagerSay) {
  Json got;
  std::map<std::string, int> x;
  test::with_served_commands(queries_config(), [&](App& app) {
    auto main = app.window("main");
    // Activates main and waits for focus, so is_focused can be expected true.
    ASSERT_EQ(xdotool({"search", "--sync", "--onlyvisible", "--name", "^main$", "windowactivate", "--sync", "%1"}), 0);
    ASSERT_TRUE(probe::poll_until([&] { return main->is_focused(); }, 10s));
    x = x_geometry("main");
    // The pointer goes to a known spot only after x_geometry, which moved it, and before the
    // queries, so cursor_position must read 321,123.
    ASSERT_EQ(xdotool({"mousemove", "--sync", "321", "123"}), 0);
    got = answers(*main, {
        {"plugin:app|name", {}}, {"plugin:app|version", {}}, {"plugin:app|identifier", {}},
        {"plugin:app|framework_version", {}}, {"plugin:app|bundle_type", {}},
        {"plugin:window|title", {}}, {"plugin:window|title", {{"label", "quick"}}},
        {"plugin:window|inner_position", {}}, {"plugin:window|inner_size", {}},
        {"plugin:window|outer_position", {}}, {"plugin:window|outer_size", {}},
        {"plugin:window|scale_factor", {}}, {"plugin:window|cursor_position", {}},
        {"plugin:window|available_monitors", {}}, {"plugin:window|primary_monitor", {}},
        {"plugin:window|current_monitor", {}},
        {"plugin:window|monitor_from_point", {{"x", 1919}, {"y", 1079}}},
        {"plugin:window|monitor_from_point", {{"x", 1920}, {"y", 5}}},
        {"plugin:window|is_visible", {}}, {"plugin:window|is_visible", {{"label", "quick"}}},
        {"plugin:window|is_focused", {}}, {"plugin:window|is_focused", {{"label", "quick"}}},
        {"plugin:window|is_resizable", {{"label", "quick"}}}, {"plugin:window|is_maximizable", {{"label", "quick"}}},
        {"plugin:window|is_always_on_top", {}}, {"plugin:window|is_always_on_top", {{"label", "quick"}}},
        {"plugin:window|is_decorated", {}}, {"plugin:window|is_closable", {}}, {"plugin:window|is_enabled", {}},
        {"plugin:window|is_fullscreen", {}}, {"plugin:window|is_maximized", {}}, {"plugin:window|is_minimized", {}},
        {"plugin:window|activity_name", {}}, {"plugin:window|get_all_windows", {}},
        {"plugin:webview|get_all_webviews", {}}, {"plugin:webview|webview_position", {}},
        {"plugin:webview|webview_size", {}}, {"plugin:webview|webview_size", {{"label", "quick"}}},
    });
  });
  // got and x were captured inside the callback and are checked here, after the app is gone.
  ASSERT_EQ(x.size(), 4u) << "xdotool found no geometry";
  ASSERT_TRUE(got.contains("plugin:window|outer_position {}")) << got.dump();
  // The window manager's frame lies around the content area.
  const Json outer = got["plugin:window|outer_position {}"]["ok"];
  // Outer values depend on the frame's size, so they are checked only by inequality against the
  // content area, then erased from the exact comparison. Content at Y=30 needs an outer y below
  // 30.
  const Json outer_size = got["plugin:window|outer_size {}"]["ok"];
  EXPECT_LE(outer["x"].get<int>(), x["X"]);
  EXPECT_LT(outer["y"].get<int>(), x["Y"]) << "no title bar above the content";
  EXPECT_GE(outer_size["width"].get<int>(), x["WIDTH"]);
  EXPECT_GT(outer_size["height"].get<int>(), x["HEIGHT"]);
  got.erase("plugin:window|outer_position {}");
  got.erase("plugin:window|outer_size {}");
  // Xvfb's one screen; openbox keeps no panel, so all of it is left to windows.
  const Json screen = Json::parse(R"({"size":{"width":1920,"height":1080},"position":{"x":0,"y":0},
    "workArea":{"position":{"x":0,"y":0},"size":{"width":1920,"height":1080}},"scaleFactor":1.0})");
  // Wraps a single monitor into a list, drops its name, and stores the list without its "ok"
  // wrapper. That is why one_screen is expected unwrapped. An error answer becomes [null] and
  // fails the name check.
  for (const auto* key : {"plugin:window|available_monitors {}", "plugin:window|primary_monitor {}",
                          "plugin:window|current_monitor {}", "plugin:window|monitor_from_point {\"x\":1919,\"y\":1079}"}) {
    // A single monitor counts as a list of one; its name is whatever the X server calls it.
    const Json value = got[key]["ok"];
    Json list = value.is_array() ? value : Json::array({value});
    for (auto& m : list) {
      EXPECT_TRUE(m.is_object() && (m["name"].is_string() || m["name"].is_null())) << key << " " << value.dump();
      if (m.is_object()) m.erase("name");
    }
    got[key] = list;
  }
  const Json one_screen = Json::array({screen});
  // The screen covers x 0 to 1919, so point 1920,5 lies just outside it and expects null.
  // inner_position must equal the corner found through the pointer.
  EXPECT_EQ(nlohmann::json(got), nlohmann::json(Json{
      {"plugin:app|name {}", ok("Pellum")},
      {"plugin:app|version {}", ok("0.1.0")},
      {"plugin:app|identifier {}", ok("app.vardin.desktop")},
      {"plugin:app|framework_version {}", ok("0.1.0")},
      {"plugin:app|bundle_type {}", ok(nullptr)},
      {"plugin:window|title {}", ok("main")},
      {"plugin:window|title {\"label\":\"quick\"}", ok("quick")},
      {"plugin:window|inner_position {}", ok({{"x", x["X"]}, {"y", x["Y"]}})},
      {"plugin:window|inner_size {}", ok({{"width", 400}, {"height", 300}})},
      {"plugin:window|scale_factor {}", ok(1.0)},
      {"plugin:window|cursor_position {}", ok({{"x", 321}, {"y", 123}})},
      {"plugin:window|available_monitors {}", one_screen},
      {"plugin:window|primary_monitor {}", one_screen},
      {"plugin:window|current_monitor {}", one_screen},
      {"plugin:window|monitor_from_point {\"x\":1919,\"y\":1079}", one_screen},
      {"plugin:window|monitor_from_point {\"x\":1920,\"y\":5}", ok(nullptr)},
      {"plugin:window|is_visible {}", ok(true)},
      {"plugin:window|is_visible {\"label\":\"quick\"}", ok(false)},
      {"plugin:window|is_focused {}", ok(true)},
      {"plugin:window|is_focused {\"label\":\"quick\"}", ok(false)},
      {"plugin:window|is_resizable {\"label\":\"quick\"}", ok(false)},
      {"plugin:window|is_maximizable {\"label\":\"quick\"}", ok(false)},
      {"plugin:window|is_always_on_top {}", ok(false)},
      {"plugin:window|is_always_on_top {\"label\":\"quick\"}", ok(true)},
      {"plugin:window|is_decorated {}", ok(true)},
      {"plugin:window|is_closable {}", ok(true)},
      {"plugin:window|is_enabled {}", ok(true)},
      {"plugin:window|is_fullscreen {}", ok(false)},
      {"plugin:window|is_maximized {}", ok(false)},
      {"plugin:window|is_minimized {}", ok(false)},
      {"plugin:window|activity_name {}", ok(nullptr)},
      {"plugin:window|get_all_windows {}", ok({"main", "quick"})},
      {"plugin:webview|get_all_webviews {}",
       ok(Json::parse(R"([{"windowLabel":"main","label":"main"},{"windowLabel":"quick","label":"quick"}])"))},
      {"plugin:webview|webview_position {}", ok({{"x", 0}, {"y", 0}})},
      {"plugin:webview|webview_size {}", ok({{"width", 400}, {"height", 300}})},
      {"plugin:webview|webview_size {\"label\":\"quick\"}", ok({{"width", 400}, {"height", 300}})},
  }));
}

TEST(WindowQueriesGui, StatesFollowWhatTheWindowManagerDoes) {
  Json maximized, restored, quick_toggled, minimized;
  test::with_served_commands(queries_config(), [&](App& app) {
    auto main = app.window("main");
    // Asks for a state of the window with the given label, by default main.
    auto is = [&](const std::string& state, const std::string& label = "main") {
      return answer(*main, "plugin:window|" + state, {{"label", label}});
    };
    // Each toggle is followed by a wait until the page sees the new state. The size is taken while
    // maximized, and the restore must bring back 400x300.
    ASSERT_EQ(answer(*main, "plugin:window|internal_toggle_maximize"), ok(nullptr));
    EXPECT_TRUE(page_reaches(*main, "return await window.__PELLUM__.window.isMaximized();", true));
    maximized = answer(*main, "plugin:window|inner_size");
    ASSERT_EQ(answer(*main, "plugin:window|internal_toggle_maximize"), ok(nullptr));
    EXPECT_TRUE(page_reaches(*main, "return await window.__PELLUM__.window.isMaximized();", false));
    EXPECT_TRUE(page_reaches(*main, "return await window.__PELLUM__.window.innerSize();", Json{{"width", 400}, {"height", 300}}));
    // A window that cannot be resized is not maximized.
    EXPECT_EQ(answer(*main, "plugin:window|internal_toggle_maximize", {{"label", "quick"}}), ok(nullptr));
    // Read right after the toggle: quick is not resizable, so it must stay unmaximized.
    quick_toggled = is("is_maximized", "quick");
    // Minimized by the window manager rather than through the app, so the getter must follow the
    // window manager's state.
    ASSERT_EQ(xdotool({"search", "--onlyvisible", "--name", "^main$", "windowminimize", "--sync", "%1"}), 0);
    minimized = is("is_minimized");
  });
  ASSERT_TRUE(maximized.contains("ok")) << maximized.dump();
  // The bounds sit well under 1920x1080 to leave room for the frame and title bar.
  EXPECT_GT(maximized["ok"]["width"].get<int>(), 1000) << maximized.dump();
  EXPECT_GT(maximized["ok"]["height"].get<int>(), 700) << maximized.dump();
  EXPECT_EQ(quick_toggled, ok(false));
  EXPECT_EQ(minimized, ok(true));
}

TEST(WindowQueriesGui, TheThemeIsTheDesktopsColourScheme) {
  Json before, dark, light;
  // Returns gsettings' exit status.
  auto gsettings = [](const std::string& value) {
    return test::run_beside_loop("/usr/bin/gsettings", {"set", "org.gnome.desktop.interface", "color-scheme", value}).status;
  };
  test::with_served_commands(queries_config(), [&](App& app) {
    auto main = app.window("main");
    before = answer(*main, "plugin:window|theme");
    ASSERT_EQ(gsettings("prefer-dark"), 0);
    // Asked of the hidden quick window, so the theme follows the desktop setting rather than any
    // one window.
    dark = answer(*main, "plugin:window|theme", {{"label", "quick"}});
    ASSERT_EQ(gsettings("prefer-light"), 0);
    light = answer(*main, "plugin:window|theme");
    (void)gsettings("default");
  });
  // Read under the scheme the session started with, which is expected to be light.
  EXPECT_EQ(before, ok("light"));
  EXPECT_EQ(dark, ok("dark"));
  EXPECT_EQ(light, ok("light"));
}

}  // namespace
}  // namespace pellum::desktop::window_queries_gui_test
