/*
 * Checks the capability grant and how the headless shell enforces it. The grant maps each command
 * to records that name an execution context and a list of windows. capability_allows decides each
 * call from the command name and a Caller: window label, webview label, origin, a flag that is
 * true for the local origins, and in kFrameInMain a fifth field set to false. The fixture tests
 * run commands through ShellOnHeadless. They require that refused calls get the standard
 * not-allowed message without running their body, and that every granted command has a body. They
 * also require that a menu bar goes only on one of the application's own windows.
 */
#include <gtest/gtest.h>

#include "app_context/capability.h"
#include "shell_headless_fixture.h"

namespace pellum {
namespace {

const desktop::Caller kQuickPage{"quick", "quick", "pellum://localhost", true};
const desktop::Caller kReaderPage{"vardin-reader", "vardin-reader", "https://example.com", false};
const desktop::Caller kRemoteInMain{"main", "main", "https://example.com", false};
const desktop::Caller kPaneInMain{"main", "vardin-browser-pane", "https://example.com", false};
// Local origins that are still not the shell's page: the pane and the reader showing the
// application's (or the development server's) origin, and a frame inside the main page.
const desktop::Caller kPaneOnLocalOrigin{"main", "vardin-browser-pane", "http://localhost:5174", true};
const desktop::Caller kReaderOnLocalOrigin{"vardin-reader", "vardin-reader", "pellum://localhost", true};
const desktop::Caller kFrameInMain{"main", "main", "pellum://localhost", true, false};

// 110 commands: each "plugin:event|" command holds two records and every other command one. Every
// record is Local, limited to the main and quick windows, and has no webview restriction.
TEST(CapabilityGrant, HoldsTheHundredAndTenCommandsForTheAppWindows) {
  const auto& grant = capability_grant();
  EXPECT_EQ(grant.size(), 110u);
  for (const auto& [command, records] : grant) {
    const bool event = command.starts_with("plugin:event|");
    EXPECT_EQ(records.size(), event ? 2u : 1u) << command;
    for (const auto& record : records) {
      EXPECT_EQ(record.context, ExecutionContext::Local) << command;
      EXPECT_EQ(record.windows, (std::vector<std::string>{"main", "quick"})) << command;
      EXPECT_TRUE(record.webviews.empty()) << command;
    }
  }
}

// A granted command is still refused from a window outside the grant, from a remote origin in
// main, from the pane's webview, from a local origin in a non-app window or pane, and from a
// frame. Commands not in the grant are refused, and names must match exactly, including case and
// trailing space.
TEST(CapabilityGrant, DecidesByCommandWindowAndOrigin) {
  struct Case { std::string command; desktop::Caller caller; bool allowed; };
  for (const auto& c : std::vector<Case>{
           {"plugin:shell|open", kMainPage, true},
           {"plugin:shell|open", kQuickPage, true},
           {"plugin:shell|open", kReaderPage, false},
           {"plugin:shell|open", kRemoteInMain, false},
           {"plugin:shell|open", kPaneInMain, false},
           {"plugin:shell|open", {"vardin-reader", "vardin-reader", "pellum://localhost", true}, false},
           {"plugin:shell|execute", kMainPage, false},
           {"plugin:dialog|open", kMainPage, true},
           {"plugin:dialog|save", kMainPage, false},
           {"plugin:global-shortcut|register", kMainPage, false},
           {"plugin:global-shortcut|is_registered", kQuickPage, false},
           {"plugin:updater|check", kMainPage, false},
           {"plugin:updater|download_and_install", kMainPage, false},
           {"plugin:window|title", kMainPage, true},
           {"plugin:window|set_title", kMainPage, false},
           {"plugin:window|close", kMainPage, false},
           {"plugin:app|exit", kMainPage, false},
           {"plugin:event|listen", kQuickPage, true},
           {"plugin:event|listen", kRemoteInMain, false},
           {"plugin:shell|open", kPaneOnLocalOrigin, false},
           {"plugin:notification|is_permission_granted", kPaneOnLocalOrigin, false},
           {"plugin:event|listen", kPaneOnLocalOrigin, false},
           {"plugin:notification|is_permission_granted", kReaderOnLocalOrigin, false},
           {"plugin:shell|open", kFrameInMain, false},
           {"plugin:event|emit", kFrameInMain, false},
           {"plugin:Shell|open", kMainPage, false},
           {"plugin:shell|open ", kMainPage, false},
       })
    EXPECT_EQ(capability_allows(c.command, c.caller), c.allowed) << c.command << " from " << c.caller.window_label
                                                                 << " " << c.caller.origin;
}

class GrantedCommands : public ShellOnHeadless {};

TEST_F(GrantedCommands, RefusedCallsRunNoBody) {
  for (const auto& [command, caller] : std::vector<std::pair<std::string, desktop::Caller>>{
           {"plugin:notification|notify", kReaderPage},
           {"plugin:notification|notify", kRemoteInMain},
           {"plugin:notification|notify", kPaneOnLocalOrigin},
           {"plugin:notification|notify", kFrameInMain},
           {"plugin:dialog|save", kMainPage},
           {"plugin:global-shortcut|unregister_all", kMainPage},
           {"plugin:updater|install", kMainPage},
       }) {
    auto answer = call(command, {{"options", {{"title", "t"}}}}, caller);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.error, desktop::command_not_allowed(command, caller));
  }
  // An empty notification list shows that none of the refused notify calls ran.
  EXPECT_TRUE(app_->notifications().empty());
}

TEST_F(GrantedCommands, NotificationsAreAlwaysPermittedAndShown) {
  EXPECT_EQ(call("plugin:notification|is_permission_granted").value, true);
  EXPECT_EQ(call("plugin:notification|request_permission", {}, kQuickPage).value, "granted");
  auto shown = call("plugin:notification|notify", {{"options", {{"title", "Done"}, {"body", "Task finished"}}}});
  ASSERT_TRUE(shown.ok) << shown.error;
  auto bare = call("plugin:notification|notify", {{"options", {{"title", "Only a title"}}}});
  ASSERT_TRUE(bare.ok) << bare.error;
  // notify without a title fails, and nothing is added to the list.
  auto untitled = call("plugin:notification|notify", {{"options", {{"body", "no title"}}}});
  EXPECT_FALSE(untitled.ok);
  auto shownList = app_->notifications();
  ASSERT_EQ(shownList.size(), 2u);
  EXPECT_EQ(shownList[0].title, "Done");
  EXPECT_EQ(shownList[0].body, "Task finished");
  // A notification given only a title has an empty body.
  EXPECT_EQ(shownList[1].body, "");
}

// Every granted command has a body: called with no arguments, each answers or refuses them, and
// none says the platform lacks it.
TEST_F(GrantedCommands, EveryGrantedCommandIsServed) {
  // Called with no arguments, a command may still fail on them; only the message saying the
  // platform lacks the command counts as missing.
  for (const auto& [command, records] : capability_grant()) {
    auto answer = call(command);
    EXPECT_NE(answer.error, "not supported on this platform: " + command) << command;
  }
}

// Both application windows hold the same grant, so either page may set the other's bar; a window
// of an outside page is not theirs to change, whichever page asks.
TEST_F(GrantedCommands, AMenuBarIsSetOnTheCallersWindowOrOnTheOtherApplicationWindow) {
  // The windows are created on the main thread, and the reader window gets an external page.
  app_->run_on_main([&] {
    const desktop::PageUrl app_page{desktop::PageUrl::Kind::App, "index.html"};
    for (auto [label, url] : {std::pair{"main", app_page}, std::pair{"quick", app_page},
                              std::pair{"vardin-reader", desktop::PageUrl{desktop::PageUrl::Kind::External, "https://example.com/"}}})
      ASSERT_TRUE(app_->create_window({.label = label, .url = url}));
  });
  auto menu = call("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"id", "bar"}}}});
  ASSERT_TRUE(menu.ok) << menu.error;
  const auto rid = menu.value["rid"];
  struct Case { desktop::Json args; desktop::Caller caller; std::string bar_on; std::string error; };
  for (const auto& c : std::vector<Case>{
           {{{"rid", rid}}, kQuickPage, "quick", ""},
           {{{"rid", rid}, {"window", "main"}}, kQuickPage, "main", ""},
           {{{"rid", rid}, {"window", "vardin-reader"}}, kMainPage, "",
            "window with label `vardin-reader` is not one of the application's own windows"},
           {{{"rid", rid}, {"window", "nobody"}}, kMainPage, "", "window with label `nobody` not found"},
           {{{"rid", rid}, {"window", 1}}, kMainPage, "",
            "invalid args `window` for command `set_as_window_menu`: invalid type: integer `1`, expected a string"},
       }) {
    auto answer = call("plugin:menu|set_as_window_menu", c.args, c.caller);
    // An empty expected error means the call must succeed.
    EXPECT_EQ(answer.ok ? "" : answer.error, c.error) << c.args.dump();
    if (!c.bar_on.empty()) {
      auto shown = window(c.bar_on);
      ASSERT_TRUE(shown) << c.bar_on;
      EXPECT_TRUE(shown->menu_bar()) << c.bar_on;
    }
  }
  // The reader's window never gained a bar, whichever page asked.
  EXPECT_FALSE(window("vardin-reader")->menu_bar());
  // From the reader's page the call is refused by the grant before the window is examined.
  EXPECT_EQ(call("plugin:menu|set_as_window_menu", {{"rid", rid}, {"window", "vardin-reader"}}, kReaderPage).error,
            desktop::command_not_allowed("plugin:menu|set_as_window_menu", kReaderPage));
}

}  // namespace
}  // namespace pellum
