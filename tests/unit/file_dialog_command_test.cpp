// The dialog plugin's open on the headless layer: what reaches the platform's file chooser from
// the page's options, what the page is answered, and the options refused before any dialog shows.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "shell_headless_fixture.h"

namespace pellum::file_dialog_command_test {
namespace {

using desktop::Json;

using namespace std::chrono_literals;
using desktop::headless::Answer;

// The command name used by every call in these tests.
const std::string kOpen = "plugin:dialog|open";
// Calls made as this caller reach the quick window's chooser, as the first test shows.
const desktop::Caller kQuickPage{"quick", "quick", "pellum://localhost", true};

// Builds minimal window settings in which the label doubles as the title.
desktop::WindowSettings window_named(const std::string& label) {
  desktop::WindowSettings w;
  w.label = label;
  w.title = label;
  return w;
}

class FileDialogCommand : public ShellOnHeadless {
 protected:
  // Replaces the fixture's app with one holding two windows, main and quick, so the tests can tell
  // whose chooser was shown. start must succeed before any call is made.
  void SetUp() override {
    app_ = std::make_unique<desktop::headless::HeadlessApp>(
        test::app_config({window_named("main"), window_named("quick")}), handlers());
    ASSERT_TRUE(app_->start());
  }
  // Asks for a dialog and waits until it shows (or the call was answered without one).
  std::future<Answer> open(Json options, desktop::Caller caller = kMainPage) {
    auto answer = app_->invoke(kOpen, {{"options", std::move(options)}}, caller);
    app_->drain();
    return answer;
  }
  // Waits up to ten seconds and records a failure if the answer is still not ready.
  static Answer answered(std::future<Answer>& answer) {
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    return answer.get();
  }
  // Lets a future fresh from invoke be passed in directly.
  static Answer answered(std::future<Answer>&& answer) { return answered(answer); }
  // Builds the full text of the open command's refusal of its options argument, around the given
  // message.
  std::string refusal(const std::string& message) { return desktop::invalid_args("open", "options", message); }
};

// Options sent by the quick page reach only quick's chooser, each field carried over as given.
// Multi-part extensions such as "tar.gz" and the "*" wildcard survive unchanged.
TEST_F(FileDialogCommand, TheOptionsReachTheChooserOfTheCallingWindow) {
  auto answer = open({{"title", "Pick a report"},
                      {"defaultPath", "/home/someone/reports/q3.pdf"},
                      {"multiple", true},
                      {"filters", {{{"name", "Reports"}, {"extensions", {"pdf", "tar.gz"}}},
                                   {{"name", "Everything"}, {"extensions", {"*"}}}}}},
                     kQuickPage);
  EXPECT_FALSE(window("main")->file_dialog());
  auto shown = window("quick")->file_dialog();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "Pick a report");
  EXPECT_EQ(shown->default_path, "/home/someone/reports/q3.pdf");
  EXPECT_FALSE(shown->directory);
  EXPECT_TRUE(shown->multiple);
  ASSERT_EQ(shown->filters.size(), 2u);
  EXPECT_EQ(shown->filters[0].name, "Reports");
  EXPECT_EQ(shown->filters[0].extensions, (std::vector<std::string>{"pdf", "tar.gz"}));
  EXPECT_EQ(shown->filters[1].extensions, (std::vector<std::string>{"*"}));
  // A zero wait checks without blocking: the call must stay pending until the chooser is answered.
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "answered before the user chose";
  // Cancelling lets the pending call finish, so nothing is left open at the end of the test.
  EXPECT_TRUE(window("quick")->answer_file_dialog(std::nullopt));
  answered(answer);
}

// Empty options give a chooser with no title and no default path. It picks a single file, not a
// directory, and has no filters.
TEST_F(FileDialogCommand, NoOptionsShowAPlainChooserForOneFile) {
  auto answer = open(Json::object());
  auto shown = window("main")->file_dialog();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "");
  EXPECT_FALSE(shown->default_path);
  EXPECT_FALSE(shown->directory);
  EXPECT_FALSE(shown->multiple);
  EXPECT_TRUE(shown->filters.empty());
  // Null stands for a field not given.
  window("main")->answer_file_dialog(std::nullopt);
  answered(answer);
  // Every field set to null yields the same plain chooser; here only the default path is checked.
  auto nulls = open({{"title", nullptr}, {"defaultPath", nullptr}, {"directory", nullptr}, {"filters", nullptr}});
  ASSERT_TRUE(window("main")->file_dialog());
  EXPECT_FALSE(window("main")->file_dialog()->default_path);
  window("main")->answer_file_dialog(std::nullopt);
  answered(nulls);
}

// Cancelling answers null whatever multiple says. One pick without multiple answers a bare string,
// but with multiple even one pick answers a list.
TEST_F(FileDialogCommand, ThePageHearsNullAPathOrAListOfPaths) {
  struct Case {
    std::string name;
    bool multiple;
    std::optional<std::vector<std::string>> picked;
    Json answer;
  };
  for (const auto& c : std::vector<Case>{
           {"cancelled", false, std::nullopt, nullptr},
           {"cancelled with multiple", true, std::nullopt, nullptr},
           {"one file", false, std::vector<std::string>{"/tmp/a b.txt"}, "/tmp/a b.txt"},
           {"one of several allowed", true, std::vector<std::string>{"/tmp/a"}, Json::array({"/tmp/a"})},
           {"several", true, std::vector<std::string>{"/tmp/a", "/tmp/\u00fcber"}, Json::array({"/tmp/a", "/tmp/\u00fcber"})},
       }) {
    auto answer = open({{"multiple", c.multiple}});
    // answer_file_dialog reports true only when a dialog was waiting on that window.
    ASSERT_TRUE(window("main")->answer_file_dialog(c.picked)) << c.name;
    Answer got = answered(answer);
    EXPECT_TRUE(got.ok) << c.name << ": " << got.error;
    EXPECT_EQ(got.value, c.answer) << c.name;
  }
}

// Each window allows one chooser at a time. A second open on main is refused at once, naming the
// window, while the first chooser stays shown and pending.
TEST_F(FileDialogCommand, ASecondOpenWhileOneShowsIsRefusedAndTheFirstStillAnswers) {
  auto first = open({{"title", "first"}});
  auto second = open({{"title", "second"}});
  Answer refused = answered(second);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "a file dialog is already open in window main");
  EXPECT_EQ(window("main")->file_dialog()->title, "first");
  // Another window's page has a dialog of its own.
  auto other = open({{"title", "quick's"}}, kQuickPage);
  ASSERT_TRUE(window("quick")->file_dialog());
  // Answering main's chooser affects only main; quick's call remains pending until it is answered
  // in turn.
  window("main")->answer_file_dialog(std::vector<std::string>{"/tmp/first"});
  EXPECT_EQ(answered(first).value, "/tmp/first");
  window("quick")->answer_file_dialog(std::nullopt);
  answered(other);
  // Once answered, the window takes a new one.
  auto again = open({{"title", "again"}});
  EXPECT_EQ(window("main")->file_dialog()->title, "again");
  window("main")->answer_file_dialog(std::nullopt);
  EXPECT_TRUE(answered(again).ok);
}

// Closing a window with a chooser open answers that call successfully with null, just like a
// cancel. The other window is unaffected.
TEST_F(FileDialogCommand, ClosingTheWindowAnswersItsDialogAsCancelled) {
  auto answer = open({{"title", "going"}}, kQuickPage);
  ASSERT_TRUE(window("quick")->file_dialog());
  app_->request_close("quick");
  Answer got = answered(answer);
  EXPECT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value, nullptr);
  EXPECT_TRUE(window("main"));
}

// A JSON value nested `depth` arrays deep.
Json nested(int depth) {
  // For example, depth 2 wraps 1 twice and gives [[1]].
  Json value = 1;
  for (int i = 0; i < depth; ++i) value = Json::array({std::move(value)});
  return value;
}

// Each bad argument is refused with a message giving the path to the offending field, and no
// chooser appears on main. The limits exercised: a title of at most 1024 bytes; a default path
// that is absolute, has no NUL and is at most 4096 bytes; at most 64 filters; and 1 to 256
// extensions per filter. An extension has no dot, pattern or path characters, unless it is exactly
// "*".
TEST_F(FileDialogCommand, BadOptionsAreRefusedBeforeAnyDialogShows) {
  struct Case {
    std::string name;
    Json args;  // the whole call's arguments
    std::string message;  // after "invalid args `options` for command `open`: "
  };
  // One mebibyte, well beyond both length limits.
  const std::string huge(1 << 20, 'x');
  // Wraps an options value as the whole call's arguments.
  auto options = [](Json o) { return Json{{"options", std::move(o)}}; };
  // Builds options holding a single filter, so errors point at filters[0].
  auto with_filter = [&](Json filter) { return options({{"filters", Json::array({std::move(filter)})}}); };
  for (const auto& c : std::vector<Case>{
           {"no options", Json::object(), "command open missing required key options"},
           {"options not a map", options(5), "invalid type: integer `5`, expected a map"},
           {"options a list", options(Json::array({"title"})), "invalid type: sequence, expected a map"},
           {"title a number", options({{"title", 3}}), "title: invalid type: integer `3`, expected a string"},
           {"title huge", options({{"title", huge}}), "title: invalid length, expected at most 1024 bytes"},
           {"title deep", options({{"title", nested(400)}}), "title: invalid type: sequence, expected a string"},
           {"directory a string", options({{"directory", "yes"}}),
            R"(directory: invalid type: string "yes", expected a boolean)"},
           {"multiple a number", options({{"multiple", 1}}), "multiple: invalid type: integer `1`, expected a boolean"},
           {"default path a map", options({{"defaultPath", Json::object()}}),
            "defaultPath: invalid type: map, expected a string"},
           {"default path relative", options({{"defaultPath", "reports/q3.pdf"}}),
            R"(defaultPath: invalid value: string "reports/q3.pdf", expected an absolute path)"},
           {"default path with a NUL", options({{"defaultPath", std::string("/tmp/a\0b", 8)}}),
            R"(defaultPath: invalid value: string "/tmp/a\u0000b", expected an absolute path)"},
           {"default path huge", options({{"defaultPath", "/" + huge}}),
            "defaultPath: invalid length, expected at most 4096 bytes"},
           {"filters a map", options({{"filters", {{"name", "x"}}}}), "filters: invalid type: map, expected a sequence"},
           {"filter a string", with_filter("pdf"), R"(filters[0]: invalid type: string "pdf", expected a map)"},
           {"filter without extensions", with_filter({{"name", "Reports"}}), "filters[0]: missing field `extensions`"},
           {"filter with no extensions", with_filter({{"name", "Reports"}, {"extensions", Json::array()}}),
            "filters[0].extensions: invalid length 0, expected at least one extension"},
           {"filter without a name", with_filter({{"extensions", {"pdf"}}}), "filters[0]: missing field `name`"},
           {"filter name a number", with_filter({{"name", 7}, {"extensions", {"pdf"}}}),
            "filters[0].name: invalid type: integer `7`, expected a string"},
           {"extensions a string", with_filter({{"name", "Reports"}, {"extensions", "pdf"}}),
            R"(filters[0].extensions: invalid type: string "pdf", expected a sequence)"},
           {"extension a number", with_filter({{"name", "Reports"}, {"extensions", {"pdf", 4}}}),
            "filters[0].extensions[1]: invalid type: integer `4`, expected a string"},
           {"extension with its dot", with_filter({{"name", "Reports"}, {"extensions", {".pdf"}}}),
            R"(filters[0].extensions[0]: invalid value: string ".pdf", expected an extension without its dot, or "*" for every file)"},
           {"extension a pattern", with_filter({{"name", "Reports"}, {"extensions", {"p?f"}}}),
            R"(filters[0].extensions[0]: invalid value: string "p?f", expected an extension without its dot, or "*" for every file)"},
           {"extension a path", with_filter({{"name", "Reports"}, {"extensions", {"../etc"}}}),
            R"(filters[0].extensions[0]: invalid value: string "../etc", expected an extension without its dot, or "*" for every file)"},
           {"extension empty", with_filter({{"name", "Reports"}, {"extensions", {""}}}),
            R"(filters[0].extensions[0]: invalid value: string "", expected an extension without its dot, or "*" for every file)"},
           {"too many filters",
            options({{"filters", Json(std::vector<Json>(65, Json{{"name", "n"}, {"extensions", {"a"}}}))}}),
            "filters: invalid length 65, expected at most 64 filters"},
           {"too many extensions", with_filter({{"name", "n"}, {"extensions", std::vector<std::string>(257, "a")}}),
            "filters[0].extensions: invalid length 257, expected at most 256 extensions"},
       }) {
    // Calls invoke directly and waits on the future, without the drain that open does.
    Answer got = answered(app_->invoke(kOpen, c.args));
    EXPECT_FALSE(got.ok) << c.name;
    EXPECT_EQ(got.error, refusal(c.message)) << c.name;
    // Checked after every case, so a bad case that still showed a chooser is caught before the
    // next case runs.
    EXPECT_FALSE(window("main")->file_dialog()) << c.name;
  }
}

}  // namespace
}  // namespace pellum::file_dialog_command_test
