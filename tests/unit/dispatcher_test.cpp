/*
 * Tests the command table and its dispatch: exact-name lookup through match_command, the shape of
 * each spec in command_specs, argument decoding through CommandArgs, and the full path through an
 * assembled HeadlessApp. DispatcherOnHeadless builds the shell with assemble, drops its setup
 * handler, registers the managed states and starts the app before each test. call() then invokes a
 * command as a given Caller and waits a bounded time for the answer. Whether a command is allowed
 * depends on the caller, so several tests vary only that argument.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/shell_state.h"
#include "desktop/headless/headless_app.h"
#include "shell/assembly.h"
#include "notify_poller/notified_task_store.h"
#include "quick_launcher/quick_state.h"
#include "core/command.h"
#include "shell/dispatcher.h"
#include "updates/pending_update.h"

namespace pellum {
namespace {

using desktop::headless::Answer;
using desktop::headless::HeadlessApp;

// Matching is byte-exact: no trimming, no case folding and no prefix match. Embedded NUL bytes
// count as characters, so "quick_hide" followed by a NUL (length 11) does not match.
TEST(Dispatcher, MatchesExactNamesOnly) {
  struct Case { std::string name; bool matches; };
  for (const auto& c : std::vector<Case>{
           {"quick_hide", true},
           {"get_managed_session_token", true},
           {"browser_pane_navigate", true},
           {"quick_hide ", false},  // trailing blank
           {" quick_hide", false},
           {"Quick_Hide", false},   // letter case
           {"QUICK_HIDE", false},
           {"quick", false},
           {"quick_hidex", false},
           {"get_managed_session_tokens", false},
           {"", false},
           // Near misses of every length the table has no name of.
           {"quick_hid", false},
           {"browser_pane_navigate_", false},
           {"get_managed_session_tok", false},
           {"get_managed_session_toke", false},
           {"get_managed_session_token_", false},
           {std::string("quick_hide\0", 11), false},
           {std::string("quick\0hide", 10), false},
           {"open_in_app\n", false},
       })
    EXPECT_EQ(match_command(c.name) != nullptr, c.matches) << c.name;
}

// For each spec, the name must not repeat, and lookup must return the address of that same table
// entry. One extra or one missing character must fail. Main placement means only main is set;
// every other placement is checked like Task, with only task set. The total is pinned at 25 names,
// so adding a command changes this number.
TEST(Dispatcher, EveryCommandHasOneBodyOfItsPlacementAndIsFoundByItsName) {
  std::set<std::string_view> names;
  for (const auto& spec : command_specs()) {
    EXPECT_TRUE(names.insert(spec.name).second) << "listed twice: " << spec.name;
    EXPECT_EQ(match_command(spec.name), &spec);
    EXPECT_EQ(match_command(std::string(spec.name) + " "), nullptr) << spec.name;
    // substr(0, size - 1) drops the last character. For a one-character name this would look up
    // the empty string.
    EXPECT_EQ(match_command(spec.name.substr(0, spec.name.size() - 1)), nullptr) << spec.name;
    if (spec.placement == Placement::Main) {
      EXPECT_NE(spec.main, nullptr) << spec.name;
      EXPECT_EQ(spec.task, nullptr) << spec.name;
    } else {
      EXPECT_NE(spec.task, nullptr) << spec.name;
      EXPECT_EQ(spec.main, nullptr) << spec.name;
    }
  }
  EXPECT_EQ(names.size(), 25u);
}

// Name length must never decrease down the table, and equal lengths are allowed because the check
// is GE. For example, wait_shell_ready and check_for_update are both 16 characters. The seven task
// names must appear in exactly this table order.
TEST(Dispatcher, TableHasSevenTaskCommandsInLengthOrder) {
  std::vector<std::string_view> tasks;
  size_t previous = 0;
  for (const auto& spec : command_specs()) {
    EXPECT_GE(spec.name.size(), previous) << spec.name;
    previous = spec.name.size();
    if (spec.placement == Placement::Task) tasks.push_back(spec.name);
    EXPECT_EQ(match_command(spec.name), &spec);
  }
  EXPECT_EQ(tasks, (std::vector<std::string_view>{"open_in_app", "open_external", "install_update",
                                                  "download_update", "wait_shell_ready",
                                                  "check_for_update", "browser_pane_open"}));
}

// Errors have a fixed form: the key and command in backticks, then the decoder's own message.
// bytes() wants an array of integers in 0..255. Here 256 and -1 are out of range, 2.5 has the
// wrong type, and a string is not a sequence. Keys other than the one asked for are ignored, as
// "unused" shows.
TEST(CommandArgs, DecodingFailuresNameKeyCommandAndProblem) {
  struct Case {
    Json args;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {Json::object(), "invalid args `data` for command `save_download`: command save_download missing required key data"},
           {{{"data", "abc"}}, "invalid args `data` for command `save_download`: invalid type: string \"abc\", expected a sequence"},
           {{{"data", {1, 256}}}, "invalid args `data` for command `save_download`: invalid value: integer `256`, expected u8"},
           {{{"data", {1, -1}}}, "invalid args `data` for command `save_download`: invalid value: integer `-1`, expected u8"},
           {{{"data", {1, 2.5}}}, "invalid args `data` for command `save_download`: invalid type: floating point `2.5`, expected u8"},
       }) {
    // The command name is given only so it can appear in the error text.
    CommandArgs args("save_download", c.args);
    auto bytes = args.bytes("data");
    ASSERT_FALSE(bytes) << c.args;
    EXPECT_EQ(bytes.error(), c.expected);
  }
  CommandArgs ok("save_download", {{"data", {0, 255, 7}}, {"unused", true}});
  EXPECT_EQ(ok.bytes("data").value(), (std::vector<std::uint8_t>{0, 255, 7}));
}

// optional_string gives nullopt both for a missing key and for JSON null. An empty string counts
// as present, and any other type is an error.
TEST(CommandArgs, OptionalStringTreatsNullAsAbsent) {
  CommandArgs absent("open_in_app", {{"url", "https://a.example"}});
  CommandArgs null("open_in_app", {{"url", "https://a.example"}, {"title", nullptr}});
  CommandArgs given("open_in_app", {{"title", ""}});
  CommandArgs wrong("open_in_app", {{"title", 3}});
  EXPECT_EQ(absent.optional_string("title").value(), std::nullopt);
  EXPECT_EQ(null.optional_string("title").value(), std::nullopt);
  EXPECT_EQ(given.optional_string("title").value(), std::optional<std::string>(""));
  EXPECT_FALSE(wrong.optional_string("title"));
}

class DispatcherOnHeadless : public testing::Test {
 protected:
  // Order: assemble, clear setup, construct the app, register the managed states on it, then
  // start. A failed start stops the test here.
  void SetUp() override {
    assembly_ = assemble(nullptr);
    // The start-up sequence probes and starts the agent; the dispatcher needs none of it.
    assembly_.handlers.setup = nullptr;
    app_ = std::make_unique<HeadlessApp>(assembly_.config, assembly_.handlers);
    assembly_.register_states(*app_);
    ASSERT_TRUE(app_->start());
  }
  // The default caller is the main window's own top-level local page, so tests pass a caller only
  // to vary it. The ten-second wait turns a hanging command into a test failure.
  Answer call(const std::string& name, Json args = Json::object(),
              desktop::Caller caller = {"main", "main", "pellum://localhost", true}) {
    auto future = app_->invoke(name, std::move(args), std::move(caller));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    return future.get();
  }
  Assembly assembly_;
  std::unique_ptr<HeadlessApp> app_;
};

// Near misses that differ by a trailing blank or by letter case get the same "command <name> not
// found" error as an unknown name.
TEST_F(DispatcherOnHeadless, UnknownNamesAreNotFound) {
  for (std::string name : {"quick_hide ", "Get_Shell_Info", "no_such_command"}) {
    Answer a = call(name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "command " + name + " not found");
  }
}

TEST_F(DispatcherOnHeadless, AppCommandsAnswerOnlyTheAppWindowsOnLocalPages) {
  struct Case { desktop::Caller caller; bool allowed; };
  for (const auto& c : std::vector<Case>{
           {{"main", "main", "pellum://localhost", true}, true},
           {{"quick", "quick", "pellum://localhost", true}, true},
           {{"vardin-reader", "vardin-reader", "https://example.com", false}, false},
           {{"main", "vardin-browser-pane", "https://example.com", false}, false},
           {{"main", "main", "https://example.com", false}, false},
           // Local origins that are not the shell's own page: the pane and the reader on the
           // application's origin, and a frame inside the main page.
           {{"main", "vardin-browser-pane", "pellum://localhost", true}, false},
           {{"vardin-reader", "vardin-reader", "pellum://localhost", true}, false},
           {{"main", "main", "pellum://localhost", true, false}, false},
           {{"quick", "quick", "pellum://localhost", true, false}, false},
       }) {
    Answer a = call("get_managed_session_token", Json::object(), c.caller);
    if (c.allowed) {
      EXPECT_TRUE(a.ok) << a.error;
      EXPECT_EQ(a.value, "");
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_NE(a.error.find("not allowed"), std::string::npos) << a.error;
    }
  }
}

// Plugin commands go through the same capability check. Event listen is allowed from the main page
// but refused from the reader on an outside origin, and dialog save is refused even from main.
TEST_F(DispatcherOnHeadless, FrameworkCommandsPassTheCapabilityCheck) {
  Answer listen = call("plugin:event|listen", {{"event", "shell-ready"}, {"handler", 1}});
  EXPECT_TRUE(listen.ok) << listen.error;
  Answer from_reader = call("plugin:event|listen", {{"event", "shell-ready"}},
                            {"vardin-reader", "vardin-reader", "https://example.com", false});
  EXPECT_FALSE(from_reader.ok);
  Answer dialog = call("plugin:dialog|save", Json::object());
  EXPECT_FALSE(dialog.ok);
}

// Registration order is fixed at QuickState, ShellState, PendingUpdate, NotifiedTaskStore.
// ShellState starts managed, not ready and not dev.
TEST_F(DispatcherOnHeadless, ManagedStatesAreRegisteredInOrderWithInitialValues) {
  const auto& order = app_->state_order();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], std::type_index(typeid(QuickState)));
  EXPECT_EQ(order[1], std::type_index(typeid(ShellState)));
  EXPECT_EQ(order[2], std::type_index(typeid(PendingUpdate)));
  EXPECT_EQ(order[3], std::type_index(typeid(NotifiedTaskStore)));
  auto shell = app_->state<ShellState>();
  EXPECT_TRUE(shell->managed.load());
  EXPECT_FALSE(shell->ready.load());
  EXPECT_FALSE(shell->dev.load());
}

// The main window must take its title, its 1280 by 860 inner size, drag and drop turned off, and
// index.html from the assembled config.
TEST_F(DispatcherOnHeadless, MainWindowIsConfigured) {
  auto main = std::dynamic_pointer_cast<desktop::headless::HeadlessWindow>(app_->window("main"));
  ASSERT_TRUE(main);
  auto s = main->settings();
  EXPECT_EQ(s.title, "Pellum");
  EXPECT_EQ(s.inner_size.width, 1280);
  EXPECT_EQ(s.inner_size.height, 860);
  EXPECT_FALSE(s.drag_drop);
  EXPECT_EQ(s.url.url, "index.html");
}

}  // namespace
}  // namespace pellum
