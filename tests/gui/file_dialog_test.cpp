// The dialog plugin's open from a real page through the channel, answered by the user at the
// keyboard under Xvfb: GTK's own file chooser (no portal runs under the test display), found by
// its title, driven by xdotool as a user would (Ctrl+L, a path, Return; Escape to cancel).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/gtk/probe.h"
#include "probe_pages.h"
#include "served_commands_app.h"

namespace pellum::desktop::file_dialog_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace probe = gtk::probe;
using test::page_reaches;
using test::xdotool;

const std::string PAGE = "<!doctype html><html><body>dialogs</body></html>";

// Files to pick from, in a folder of the test's home:
//   report.txt, photo.png, albums/cover.png, texts/{a.txt, B.TXT, c.png}
struct Picks {
  fs::path dir;
  Picks() {
    const char* home = std::getenv("HOME");
    dir = fs::path(home ? home : "/tmp") / "picks";
    for (const char* file : {"report.txt", "photo.png", "albums/cover.png", "texts/a.txt", "texts/B.TXT", "texts/c.png"}) {
      fs::create_directories((dir / file).parent_path());
      std::ofstream(dir / file) << file;
    }
  }
  std::string operator()(const std::string& relative) const { return (dir / relative).string(); }
};

AppConfig dialog_config(std::vector<std::string> labels = {"main"}) {
  std::vector<WindowSettings> windows;
  for (const auto& label : labels) windows.push_back(test::app_window(label));
  return test::page_config(std::move(windows), PAGE);
}

// Starts the page's call; its outcome ({ok: value} or {err: text}) lands in window.outcomes[name].
void start_open(Window& window, const std::string& name, const Json& options) {
  auto started = probe::run_js(window, "window.outcomes = window.outcomes || {};"
                                       "window.__PELLUM__.dialog.open(" + options.dump() + ").then("
                                       "(v) => { window.outcomes[" + Json(name).dump() + "] = {ok: v}; },"
                                       "(e) => { window.outcomes[" + Json(name).dump() + "] = {err: e}; });"
                                       "return true;");
  ASSERT_TRUE(started) << started.error();
}

Json outcome(Window& window, const std::string& name, std::chrono::milliseconds limit = 30s) {
  const std::string key = Json(name).dump();
  if (!page_reaches(window, "return window.outcomes !== undefined && window.outcomes[" + key + "] !== undefined;", true,
                    limit))
    return Json{{"probe", "never answered"}};
  auto value = probe::run_js(window, "return window.outcomes[" + key + "];");
  return value ? *value : Json{{"probe", value.error()}};
}

std::string exactly(const std::string& title) { return "^" + title + "$"; }

// What the user does at the keyboard: xdotool commands, one run each ({"key", "ctrl+l"},
// {"type", "some text"}).
using Keys = std::vector<std::vector<std::string>>;

bool press(const Keys& keys) {
  // Run on their own, the keys go to the focused window as a keyboard's would (XTEST), not as
  // events sent to one window.
  for (const auto& run : keys)
    if (xdotool(run) != 0) return false;
  return true;
}

// Waits for the dialog titled `title` to show, brings it forward and presses `keys` into it.
bool answer_dialog(const std::string& title, const Keys& keys) {
  if (xdotool({"search", "--sync", "--onlyvisible", "--name", exactly(title), "windowactivate", "--sync", "%1"}) != 0)
    return false;
  return press(keys);
}

bool dialog_showing(const std::string& title) {
  return xdotool({"search", "--onlyvisible", "--name", exactly(title)}) == 0;
}

const Keys kCancel{{"key", "Escape"}};
const Keys kAccept{{"key", "Return"}};
Keys typed(const std::string& location) {
  return {{"key", "ctrl+l"}, {"type", "--delay", "30", location}, {"key", "Return"}};
}

struct PickCase {
  std::string name;
  std::function<Json(const Picks&)> options;  // the title is added
  std::function<Keys(const Picks&)> keys;
  std::function<Json(const Picks&)> answer;  // several paths in any order
  // Pressed again while the dialog still shows: a key that picks from the list does nothing
  // before the chooser has read the folder.
  Keys again = kAccept;
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class FileDialogPicks : public testing::TestWithParam<PickCase> {
 protected:
  void SetUp() override { ::unsetenv("GTK_USE_PORTAL"); }
};

TEST_P(FileDialogPicks, ThePageHearsWhatTheUserChose) {
  const PickCase& c = GetParam();
  Picks picks;
  Json answer;
  test::with_served_commands(dialog_config(), [&](App& app) {
    auto main = app.window("main");
    Json options = c.options(picks);
    options["title"] = c.name;
    start_open(*main, "pick", options);
    ASSERT_TRUE(answer_dialog(c.name, c.keys(picks))) << "the dialog never showed";
    for (int tries = 0; tries < 10; ++tries) {
      answer = outcome(*main, "pick", 2s);
      if (!answer.contains("probe") || !dialog_showing(c.name)) break;
      ASSERT_TRUE(press(c.again));
    }
    answer = outcome(*main, "pick");
    EXPECT_TRUE(probe::poll_until([&] { return !dialog_showing(c.name); }, 10s)) << "the dialog stayed";
  });
  // The chooser lists what was selected in an order of its own.
  if (answer.contains("ok") && answer["ok"].is_array()) std::sort(answer["ok"].begin(), answer["ok"].end());
  Json expected = c.answer(picks);
  if (expected.is_array()) std::sort(expected.begin(), expected.end());
  EXPECT_EQ(answer, (Json{{"ok", expected}}));
}

INSTANTIATE_TEST_SUITE_P(
    Choices, FileDialogPicks,
    testing::Values(
        PickCase{"ATypedPath", [](const Picks&) { return Json::object(); },
                 [](const Picks& p) { return typed(p("report.txt")); }, [](const Picks& p) { return Json(p("report.txt")); }},
        PickCase{"Escape", [](const Picks& p) { return Json{{"defaultPath", p("albums")}}; },
                 [](const Picks&) { return kCancel; }, [](const Picks&) { return Json(nullptr); }, kCancel},
        PickCase{"EscapeWithMultiple", [](const Picks&) { return Json{{"multiple", true}}; },
                 [](const Picks&) { return kCancel; }, [](const Picks&) { return Json(nullptr); }, kCancel},
        PickCase{"TheDefaultFileAsItIs", [](const Picks& p) { return Json{{"defaultPath", p("photo.png")}}; },
                 [](const Picks&) { return kAccept; },
                 [](const Picks& p) { return Json(p("photo.png")); }},
        PickCase{"ANameInTheDefaultFolder", [](const Picks& p) { return Json{{"defaultPath", p("albums")}}; },
                 [](const Picks&) { return typed("cover.png"); }, [](const Picks& p) { return Json(p("albums/cover.png")); }},
        // Folders are chosen from where the dialog opens: a path typed fast into GTK 3's folder
        // chooser can leave its completion spinning on the main loop.
        PickCase{"TheDefaultFolderAsItIs",
                 [](const Picks& p) { return Json{{"directory", true}, {"defaultPath", p("albums")}}; },
                 [](const Picks&) { return kAccept; }, [](const Picks& p) { return Json(p("albums")); }},
        PickCase{"OneOfSeveralAllowed", [](const Picks&) { return Json{{"multiple", true}}; },
                 [](const Picks& p) { return typed(p("report.txt")); },
                 [](const Picks& p) { return Json::array({p("report.txt")}); }},
        // Only what the filter shows is there to select: every text file, whatever its case.
        PickCase{"EverythingTheFilterShows",
                 [](const Picks& p) {
                   return Json{{"defaultPath", p("texts")}, {"multiple", true},
                               {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}};
                 },
                 [](const Picks&) { return Keys{{"key", "ctrl+a", "Return"}}; },
                 [](const Picks& p) { return Json::array({p("texts/a.txt"), p("texts/B.TXT")}); },
                 Keys{{"key", "ctrl+a", "Return"}}}),
    [](const auto& info) { return info.param.name; });

class FileDialogWindows : public testing::Test {
 protected:
  void SetUp() override { ::unsetenv("GTK_USE_PORTAL"); }
};

TEST_F(FileDialogWindows, ASecondOpenWhileOneShowsIsRefusedAndTheFirstStillAnswers) {
  Json second, first, afterwards;
  test::with_served_commands(dialog_config(), [&](App& app) {
    auto main = app.window("main");
    start_open(*main, "first", {{"title", "First"}});
    ASSERT_TRUE(answer_dialog("First", {}));
    start_open(*main, "second", {{"title", "Second"}});
    second = outcome(*main, "second");
    EXPECT_FALSE(dialog_showing("Second"));
    ASSERT_TRUE(answer_dialog("First", kCancel));
    first = outcome(*main, "first");
    // Answered, the window takes the next one.
    start_open(*main, "third", {{"title", "Third"}});
    ASSERT_TRUE(answer_dialog("Third", kCancel));
    afterwards = outcome(*main, "third");
  });
  EXPECT_EQ(second, (Json{{"err", "a file dialog is already open in window main"}}));
  EXPECT_EQ(first, (Json{{"ok", nullptr}}));
  EXPECT_EQ(afterwards, (Json{{"ok", nullptr}}));
}

TEST_F(FileDialogWindows, ClosingTheWindowCancelsItsDialog) {
  Json hidden_main, after;
  test::with_served_commands(dialog_config({"main", "quick"}), [&](App& app) {
    // The main window only hides: its page lives on and hears the cancel.
    auto main = app.window("main");
    start_open(*main, "main", {{"title", "Of main"}});
    ASSERT_TRUE(answer_dialog("Of main", {}));
    ASSERT_TRUE(main->close());
    hidden_main = outcome(*main, "main");
    EXPECT_TRUE(probe::poll_until([&] { return !dialog_showing("Of main") && !main->is_visible(); }, 10s));
    ASSERT_TRUE(main->show());

    // The quick window goes, and its dialog with it.
    auto quick = app.window("quick");
    start_open(*quick, "quick", {{"title", "Of quick"}});
    ASSERT_TRUE(answer_dialog("Of quick", {}));
    ASSERT_TRUE(quick->close());
    quick.reset();
    EXPECT_TRUE(probe::poll_until([&] { return !app.window("quick") && !dialog_showing("Of quick"); }, 10s));

    start_open(*main, "after", {{"title", "After"}});
    ASSERT_TRUE(answer_dialog("After", kCancel));
    after = outcome(*main, "after");
  });
  EXPECT_EQ(hidden_main, (Json{{"ok", nullptr}}));
  EXPECT_EQ(after, (Json{{"ok", nullptr}}));
}

TEST_F(FileDialogWindows, BadOptionsAreRefusedThroughTheChannelAndNoDialogStays) {
  struct Bad {
    Json args;
    std::string error;
  };
  Json deep = 1;
  for (int i = 0; i < 600; ++i) deep = Json::array({std::move(deep)});
  const std::vector<Bad> bad{
      {{{"options", {{"filters", {{{"name", "Text"}}}}}}},
       invalid_args("open", "options", "filters[0]: missing field `extensions`")},
      {{{"options", {{"multiple", "yes"}}}}, invalid_args("open", "options", R"(multiple: invalid type: string "yes", expected a boolean)")},
      {{{"options", {{"title", std::string(8 << 20, 't')}}}}, invalid_args("open", "options", "title: invalid length, expected at most 1024 bytes")},
      {{{"options", {{"title", deep}}}}, "nested deeper than 512 levels"},
  };
  std::vector<Json> answers;
  Json afterwards;
  test::with_served_commands(dialog_config(), [&](App& app) {
    auto main = app.window("main");
    for (const auto& b : bad) answers.push_back(test::invoke_from(*main, "plugin:dialog|open", b.args));
    // Nothing of them stays open: the next one shows.
    start_open(*main, "afterwards", {{"title", "Afterwards"}});
    ASSERT_TRUE(answer_dialog("Afterwards", kCancel));
    afterwards = outcome(*main, "afterwards");
  });
  ASSERT_EQ(answers.size(), bad.size());
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(answers[i], (Json{{"err", bad[i].error}})) << i;
  EXPECT_EQ(afterwards, (Json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace pellum::desktop::file_dialog_test
