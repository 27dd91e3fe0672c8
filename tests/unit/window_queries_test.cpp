// The getters of the app, its windows and their web views on the headless layer: each answers
// from the window it names (the caller's own unless a label says otherwise), in the JSON forms
// the page interface documents, and refuses bad arguments with the invalid-arguments text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell_headless_fixture.h"

namespace pellum::window_queries_test {
namespace {

using desktop::Json;

// A caller standing for the quick window's own page, so commands without a label answer for the
// quick window.
const desktop::Caller kQuickPage{"quick", "quick", "pellum://localhost", true};

// Two windows with distinct sizes and flags, two monitors and a cursor, so each getter's answer
// shows which window or monitor it came from.
class WindowQueries : public ShellOnHeadless {
 protected:
  // Main is 640x480 at (100, 50) with default flags; quick is 560x72, fixed size, undecorated, on
  // top and hidden. The left monitor has scale 1 and a work area starting at y 32. The unnamed one
  // at x 1920 is 2560x1440 at scale 2. Primary index 1 picks that second monitor, and the cursor
  // at (2000, 700) lies on it.
  void SetUp() override {
    desktop::WindowSettings main;
    main.label = "main";
    main.title = "Pellum";
    main.inner_size = {640, 480};
    main.position = desktop::LogicalPosition{100, 50};
    desktop::WindowSettings quick;
    quick.label = "quick";
    quick.title = "Quick";
    quick.inner_size = {560, 72};
    quick.resizable = false;
    quick.decorated = false;
    quick.always_on_top = true;
    quick.visible = false;
    desktop::AppConfig config = test::app_config({main, quick});
    config.product_name = "Pellum";
    config.version = "0.1.0";
    app_ = std::make_unique<desktop::headless::HeadlessApp>(config, handlers());
    desktop::Screens screens;
    screens.monitors = {desktop::Monitor{"left", {0, 0}, {1920, 1080}, {0, 32}, {1920, 1048}, 1},
                        desktop::Monitor{std::nullopt, {1920, 0}, {2560, 1440}, {1920, 0}, {2560, 1440}, 2}};
    screens.primary = 1;
    screens.cursor = {2000, 700};
    app_->set_screens(screens);
    ASSERT_TRUE(app_->start());
  }

  // One command sent as a given caller; an empty error means success is expected with answer,
  // otherwise the exact error text.
  struct Query {
    std::string command;
    Json args;
    desktop::Caller caller;
    Json answer;             // when it succeeds
    std::string error = {};  // else
  };

  // Each failure message names the command, its arguments and the caller's window. Answers are
  // compared as dumped strings, so key order counts as well as values.
  void expect_answers(const std::vector<Query>& queries) {
    for (const auto& q : queries) {
      auto got = call(q.command, q.args, q.caller);
      const std::string what = q.command + " " + q.args.dump() + " from " + q.caller.window_label;
      if (q.error.empty()) {
        EXPECT_TRUE(got.ok) << what << ": " << got.error;
        // The keys in the documented order, as the page receives them.
        EXPECT_EQ(got.value.dump(), q.answer.dump()) << what;
      } else {
        EXPECT_FALSE(got.ok) << what;
        EXPECT_EQ(got.error, q.error) << what;
      }
    }
  }
};

// The JSON the page receives for each monitor: name, size, position, work area and scale factor.
// kRight's name is null because its Monitor has no name.
const Json kLeft = Json::parse(R"({"name":"left","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},
  "workArea":{"position":{"x":0,"y":32},"size":{"width":1920,"height":1048}},"scaleFactor":1.0})");
const Json kRight = Json::parse(R"({"name":null,"size":{"width":2560,"height":1440},"position":{"x":1920,"y":0},
  "workArea":{"position":{"x":1920,"y":0},"size":{"width":2560,"height":1440}},"scaleFactor":2.0})");

// Without a label the caller's window answers, a label redirects the query, and a null label
// counts as absent. monitor_from_point includes a monitor's left and top edges but not its far
// ones. Example: (1920, 1439.5) lies in the right monitor. (1919.9, 1080) is below the left
// monitor's height and left of the right one, so it gives null, as do negative and huge points.
TEST_F(WindowQueries, AnswerFromTheWindowTheyName) {
  const Json none = Json::object();
  const Json of_quick{{"label", "quick"}};
  expect_answers({
      {"plugin:app|name", none, kMainPage, "Pellum"},
      {"plugin:app|version", none, kQuickPage, "0.1.0"},
      {"plugin:app|identifier", none, kMainPage, "app.vardin.desktop"},
      {"plugin:app|framework_version", none, kMainPage, "0.1.0"},
      {"plugin:app|bundle_type", none, kMainPage, nullptr},
      {"plugin:app|supports_multiple_windows", none, kMainPage, true},
      {"plugin:window|title", none, kMainPage, "Pellum"},
      {"plugin:window|title", none, kQuickPage, "Quick"},
      {"plugin:window|title", of_quick, kMainPage, "Quick"},
      {"plugin:window|title", {{"label", nullptr}}, kMainPage, "Pellum"},
      {"plugin:window|inner_position", none, kMainPage, Json{{"x", 100}, {"y", 50}}},
      {"plugin:window|outer_position", none, kMainPage, Json{{"x", 100}, {"y", 50}}},
      {"plugin:window|inner_size", none, kMainPage, Json{{"width", 640}, {"height", 480}}},
      {"plugin:window|outer_size", of_quick, kMainPage, Json{{"width", 560}, {"height", 72}}},
      {"plugin:window|scale_factor", none, kMainPage, 1.0},
      {"plugin:window|current_monitor", none, kMainPage, kLeft},
      {"plugin:window|is_resizable", none, kMainPage, true},
      {"plugin:window|is_resizable", of_quick, kMainPage, false},
      {"plugin:window|is_maximizable", of_quick, kMainPage, false},
      {"plugin:window|is_minimizable", of_quick, kMainPage, true},
      {"plugin:window|is_decorated", of_quick, kMainPage, false},
      {"plugin:window|is_always_on_top", of_quick, kMainPage, true},
      {"plugin:window|is_always_on_top", none, kMainPage, false},
      {"plugin:window|is_visible", none, kMainPage, true},
      {"plugin:window|is_visible", of_quick, kMainPage, false},
      {"plugin:window|is_focused", none, kMainPage, true},
      {"plugin:window|is_minimized", none, kMainPage, false},
      {"plugin:window|is_maximized", none, kMainPage, false},
      {"plugin:window|is_fullscreen", none, kMainPage, false},
      {"plugin:window|is_closable", none, kMainPage, true},
      {"plugin:window|is_enabled", none, kMainPage, true},
      {"plugin:window|activity_name", none, kMainPage, nullptr},
      {"plugin:window|scene_identifier", none, kMainPage, nullptr},
      {"plugin:window|get_all_windows", none, kMainPage, Json::array({"main", "quick"})},
      {"plugin:window|available_monitors", none, kMainPage, Json::array({kLeft, kRight})},
      {"plugin:window|primary_monitor", none, kMainPage, kRight},
      {"plugin:window|cursor_position", none, kMainPage, Json{{"x", 2000}, {"y", 700}}},
      {"plugin:window|monitor_from_point", {{"x", 10}, {"y", 10}}, kMainPage, kLeft},
      {"plugin:window|monitor_from_point", {{"x", 1920}, {"y", 1439.5}}, kMainPage, kRight},
      {"plugin:window|monitor_from_point", {{"x", 1919.9}, {"y", 1080}}, kMainPage, nullptr},
      {"plugin:window|monitor_from_point", {{"x", -1}, {"y", 0}}, kMainPage, nullptr},
      {"plugin:window|monitor_from_point", {{"x", 1e308}, {"y", -1e308}}, kMainPage, nullptr},
  });
}

TEST_F(WindowQueries, RefuseBadArgumentsAndUnknownWindows) {
  // A label nested 400 arrays deep; the expected text matches the one for an empty array, so only
  // the outer type decides the refusal.
  const std::string deep = [] {
    Json value = 1;
    for (int i = 0; i < 400; ++i) value = Json::array({std::move(value)});
    return value.dump();
  }();
  // Wrong types come back through invalid_args with the command, key and a type message. Unknown
  // labels are quoted in full, even at 1 << 20 = 1,048,576 characters. A missing key is reported
  // by name, and webview lookups have their own not-found wording.
  expect_answers({
      {"plugin:window|title", {{"label", 5}}, kMainPage, {},
       desktop::invalid_args("title", "label", "invalid type: integer `5`, expected a string")},
      {"plugin:window|is_visible", {{"label", Json::parse(deep)}}, kMainPage, {},
       desktop::invalid_args("is_visible", "label", "invalid type: sequence, expected a string")},
      {"plugin:window|title", {{"label", "nowhere"}}, kMainPage, {}, "window with label `nowhere` not found"},
      {"plugin:window|inner_size", {{"label", std::string(1 << 20, 'w')}}, kMainPage, {},
       "window with label `" + std::string(1 << 20, 'w') + "` not found"},
      {"plugin:window|internal_toggle_maximize", {{"label", true}}, kMainPage, {},
       desktop::invalid_args("internal_toggle_maximize", "label", "invalid type: boolean `true`, expected a string")},
      {"plugin:window|theme", {{"label", "nowhere"}}, kMainPage, {}, "window with label `nowhere` not found"},
      {"plugin:window|monitor_from_point", {{"x", "10"}, {"y", 10}}, kMainPage, {},
       desktop::invalid_args("monitor_from_point", "x", R"(invalid type: string "10", expected a number)")},
      {"plugin:window|monitor_from_point", {{"x", 10}}, kMainPage, {},
       desktop::invalid_args("monitor_from_point", "y", "command monitor_from_point missing required key y")},
      {"plugin:webview|webview_size", {{"label", "nowhere"}}, kMainPage, {}, "webview with label `nowhere` not found"},
      {"plugin:webview|webview_position", {{"label", Json::array()}}, kMainPage, {},
       desktop::invalid_args("webview_position", "label", "invalid type: sequence, expected a string")},
  });
}

// Each toggle answers null. The resizable main window goes false, true, false across two toggles;
// the non-resizable quick window stays false.
TEST_F(WindowQueries, TheMaximizeToggleFlipsAResizableWindowOnly) {
  for (const auto& [label, after_one, after_two] :
       std::vector<std::tuple<std::string, bool, bool>>{{"main", true, false}, {"quick", false, false}}) {
    const Json args{{"label", label}};
    EXPECT_EQ(call("plugin:window|internal_toggle_maximize", args).value, nullptr);
    EXPECT_EQ(call("plugin:window|is_maximized", args).value, after_one) << label;
    EXPECT_TRUE(call("plugin:window|internal_toggle_maximize", args).ok);
    EXPECT_EQ(call("plugin:window|is_maximized", args).value, after_two) << label;
  }
}

// Both windows report the desktop scheme: "light" before set_color_scheme and "dark" after, even
// when asked through the quick window's label.
TEST_F(WindowQueries, TheThemeIsTheDesktopsColourScheme) {
  EXPECT_EQ(call("plugin:window|theme").value, "light");
  app_->set_color_scheme(desktop::ColorScheme::Dark);
  EXPECT_EQ(call("plugin:window|theme", {{"label", "quick"}}).value, "dark");
}

// The pane is added on the main thread. The listing gives main's own webview, then the pane over
// it, then quick's. A window's own webview sits at (0, 0) with the window's inner size, while the
// pane reports its own settings. Both devtools toggles answer null.
TEST_F(WindowQueries, WebviewsAreTheWindowsOwnThenThoseOverIt) {
  app_->run_on_main([this] {
    desktop::WebviewSettings pane;
    pane.label = "vardin-browser-pane";
    pane.url = "https://example.com/";
    pane.position = {20, 30};
    pane.size = {300, 200};
    ASSERT_TRUE(app_->window("main")->add_child_webview(pane));
  });
  const Json pane{{"label", "vardin-browser-pane"}};
  expect_answers({
      {"plugin:webview|get_all_webviews", Json::object(), kMainPage,
       Json::parse(R"([{"windowLabel":"main","label":"main"},{"windowLabel":"main","label":"vardin-browser-pane"},
                       {"windowLabel":"quick","label":"quick"}])")},
      {"plugin:webview|webview_position", Json::object(), kMainPage, Json{{"x", 0}, {"y", 0}}},
      {"plugin:webview|webview_size", Json::object(), kQuickPage, Json{{"width", 560}, {"height", 72}}},
      {"plugin:webview|webview_position", pane, kMainPage, Json{{"x", 20}, {"y", 30}}},
      {"plugin:webview|webview_size", pane, kMainPage, Json{{"width", 300}, {"height", 200}}},
      {"plugin:webview|internal_toggle_devtools", Json::object(), kMainPage, nullptr},
      {"plugin:webview|internal_toggle_devtools", pane, kMainPage, nullptr},
  });
  EXPECT_EQ(window("main")->devtools_toggles(), 1) << "only the shell page's own view has developer tools";
}

}  // namespace
}  // namespace pellum::window_queries_test
