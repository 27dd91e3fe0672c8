// The GTK desktop layer's application life: the order of start-up and exit, a failing setup,
// a second launch, window geometry as the page sees it, and child web views' navigation filter.
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/gtk/gtk_app.h"
#include "desktop/gtk/probe.h"
#include "probe_pages.h"

namespace pellum::desktop {
namespace {

using namespace std::chrono_literals;
namespace probe = gtk::probe;
using test::app_window;
using test::page_reaches;

// Name of the environment variable that this test binary sets only for the child process it
// spawns; SecondLaunchHelper skips unless it is present, so a plain run of the suite never starts
// a nested application from the helper.
const char* const SECOND_LAUNCH = "PELLUM_TEST_SECOND_LAUNCH";

// Wraps the given windows in a config whose page is a one-line document; every lifecycle test
// passes a single window labelled "main".
AppConfig lifecycle_config(std::vector<WindowSettings> windows) {
  return test::page_config(std::move(windows), "<!doctype html><body>probe</body>");
}

// setup must already see the "main" window, Ready must come after setup, and exit(7) called from
// Ready must produce ExitRequested and then Exit, both with code 7, with run returning that same
// 7.
TEST(DesktopLifecycle, WindowsComeBeforeSetupAndReadyAfterItThenExitIsDeliveredInOrder) {
  std::vector<std::string> seen;
  Handlers handlers;
  handlers.setup = [&](App& app) -> Result {
    seen.push_back(app.window("main") ? "setup with main" : "setup without main");
    return {};
  };
  handlers.run_event = [&](App& app, RunEvent& event) {
    switch (event.kind) {
      case RunEventKind::Ready:
        seen.push_back("ready");
        // Exiting from inside Ready is what brings on the last two events; without this call the
        // run would not end.
        app.exit(7);
        break;
      case RunEventKind::ExitRequested: seen.push_back("exit requested " + std::to_string(event.exit_code)); break;
      case RunEventKind::Exit: seen.push_back("exit " + std::to_string(event.exit_code)); break;
    }
  };
  int status = gtk::run(lifecycle_config({app_window("main")}), std::move(handlers));
  EXPECT_EQ(status, 7);
  EXPECT_EQ(seen, (std::vector<std::string>{"setup with main", "ready", "exit requested 7", "exit 7"}));
}

TEST(DesktopLifecycle, FailingSetupEndsTheRunWithStatusOneAndItsText) {
  bool ready = false;
  Handlers handlers;
  handlers.setup = [](App&) -> Result { return std::unexpected("the probe refused"); };
  // The |= keeps the flag set once any Ready is seen; a failing setup must leave it false.
  handlers.run_event = [&](App&, RunEvent& event) { ready |= event.kind == RunEventKind::Ready; };
  // stderr is captured around the whole run so the test can check the message the failed setup
  // prints.
  testing::internal::CaptureStderr();
  int status = gtk::run(lifecycle_config({app_window("main")}), std::move(handlers));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("error while running setup: the probe refused\n"), std::string::npos) << err;
  EXPECT_FALSE(ready);
}

// Run by the test below as a second process; on its own it has nothing to do.
TEST(DesktopLifecycle, SecondLaunchHelper) {
  if (!g_getenv(SECOND_LAUNCH)) GTEST_SKIP() << "only as the second launch";
  bool setup_ran = false;
  Handlers handlers;
  handlers.setup = [&](App&) -> Result {
    setup_ran = true;
    return {};
  };
  // Had this process run as an application of its own, setup would have run and Ready would make
  // it return 3; the expected 0 and the unset flag show it only handed off to the first instance.
  handlers.run_event = [](App& app, RunEvent& event) {
    if (event.kind == RunEventKind::Ready) app.exit(3);
  };
  EXPECT_EQ(gtk::run(lifecycle_config({app_window("main")}), std::move(handlers)), 0);
  EXPECT_FALSE(setup_ran);
}

TEST(DesktopLifecycle, SecondLaunchShowsAndFocusesTheFirstInstancesMainWindowAndExitsZero) {
  bool shown_and_focused = false;
  int second_status = -1;
  Handlers handlers;
  handlers.run_event = [&](App& app, RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    auto main = app.window("main");
    ASSERT_TRUE(main);
    // Hiding main first means the later visibility check can pass only if the second launch
    // brought the window back.
    ASSERT_TRUE(main->hide());
    ASSERT_TRUE(probe::iterate_until([&] { return !main->is_visible(); }));

    const std::string filter = "--gtest_filter=DesktopLifecycle.SecondLaunchHelper";
    // On Linux, /proc/self/exe reruns this same test binary, and the filter limits that run to the
    // helper.
    const char* argv[] = {"/proc/self/exe", filter.c_str(), nullptr};
    // Copies this process's environment and adds SECOND_LAUNCH=1, so only the child sees the
    // variable.
    gchar** env = g_environ_setenv(g_get_environ(), SECOND_LAUNCH, "1", TRUE);
    GPid pid = 0;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for g_child_watch_add to collect; without it the
    // watch could not report the exit status.
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), env, G_SPAWN_DO_NOT_REAP_CHILD,
                              nullptr, nullptr, &pid, &error))
        << error->message;
    g_strfreev(env);
    bool exited = false;
    // The watch writes 0 for a clean exit and 1 otherwise; second_status stays at -1 until the
    // child has ended.
    g_child_watch_add(pid, [](GPid, gint status, gpointer flag) {
      *static_cast<int*>(flag) = g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
    }, &second_status);
    // The main loop keeps running while waiting, so this first instance can answer the second
    // launch's request and the child watch can fire; the limit is 60 s.
    exited = probe::iterate_until([&] { return second_status != -1; }, 60s);
    ASSERT_TRUE(exited);
    shown_and_focused = probe::iterate_until([&] { return main->is_visible() && main->is_focused(); });
    app.exit(0);
  };
  EXPECT_EQ(gtk::run(lifecycle_config({app_window("main")}), std::move(handlers)), 0);
  EXPECT_EQ(second_status, 0);
  EXPECT_TRUE(shown_and_focused);
}

class InnerSize : public testing::TestWithParam<bool> {};

TEST_P(InnerSize, PageGetsTheConfiguredLogicalSize) {
  bool sized = false;
  Handlers handlers;
  handlers.run_event = [&](App& app, RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    // The page must report 400 x 300 for its inner size, with the window both resizable and fixed.
    sized = page_reaches(*app.window("main"), "return [window.innerWidth, window.innerHeight];",
                         Json::array({400, 300}));
    app.exit(0);
  };
  auto main = app_window("main");
  main.resizable = GetParam();
  gtk::run(lifecycle_config({main}), std::move(handlers));
  EXPECT_TRUE(sized);
}

// The name generator gives the two instances readable names, FixedSize and Resizable, in place of
// 0 and 1.
INSTANTIATE_TEST_SUITE_P(Resizable, InnerSize, testing::Bool(),
                         [](const auto& info) { return info.param ? "Resizable" : "FixedSize"; });

TEST(DesktopLifecycle, ChildWebviewStaysWhereItsNavigationFilterRefusesToGo) {
  std::vector<std::string> asked;
  std::string final_url;
  Handlers handlers;
  handlers.run_event = [&](App& app, RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    auto main = app.window("main");
    WebviewSettings pane;
    pane.label = "pane";
    pane.url = "data:text/html,<p>start</p>";
    pane.position = {10, 20};
    pane.size = {200, 100};
    // The filter records every URL it is asked about and allows a URL only if it does not contain
    // "refused".
    pane.on_navigation = [&](const std::string& url) {
      asked.push_back(url);
      return url.find("refused") == std::string::npos;
    };
    auto child = main->add_child_webview(pane);
    ASSERT_TRUE(child) << child.error();
    // Waits until the first page has loaded before any navigation is started.
    ASSERT_TRUE(page_reaches(**child, "return document.body && document.body.textContent;", "start"));
    // The script starts the navigation and returns at once; whether the navigation happens is left
    // to the filter.
    ASSERT_TRUE(page_reaches(**child,
                             "location.href = 'data:text/html,<p>refused</p>'; return true;", true));
    // The second question to the filter is the refused navigation; waiting for it ensures the
    // refusal has happened before the URL is read.
    ASSERT_TRUE(probe::iterate_until([&] { return asked.size() >= 2; }));
    // The child's inner size must match pane.size, 200 x 100, not the size of the main window.
    ASSERT_TRUE(page_reaches(**child, "return [window.innerWidth, window.innerHeight];",
                             Json::array({200, 100})));
    // Read after the refusal, so it shows where the child stayed.
    final_url = (*child)->url();
    app.exit(0);
  };
  gtk::run(lifecycle_config({app_window("main")}), std::move(handlers));
  // Exactly two questions are expected, with the second being the refused URL; after the refusal
  // the child still shows the start page.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], "data:text/html,<p>refused</p>");
  EXPECT_EQ(final_url, "data:text/html,<p>start</p>");
}

}  // namespace
}  // namespace pellum::desktop
