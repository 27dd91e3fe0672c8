/*
 * Tests the shell's window, tray-menu and run-event handlers on the headless app. Closing the main
 * window hides it, tray "open" shows and focuses it without reloading, and "quit" exits with code
 * 0 through the run-event path. Other menu ids are ignored, and the quick window hides on losing
 * focus only once a grace period since QuickState::shown_at_ms has passed. The fixture builds a
 * fresh app with both windows and a shared QuickState before each test. Tests change windows
 * through run_on_main and call drain so queued events are handled before anything is checked.
 */
#include <gtest/gtest.h>

#include "agent_supervision/exit_cleanup.h"
#include "desktop/headless/headless_app.h"
#include "quick_launcher/quick_state.h"
#include "shell/window_events.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
using desktop::WindowEventKind;
using desktop::headless::HeadlessApp;
using desktop::headless::HeadlessWindow;

// Settings for a window that loads an app page; the quick window's page differs from the main one
// only by its "#/quick" fragment.
desktop::WindowSettings window_settings(std::string label, std::string page) {
  desktop::WindowSettings settings;
  settings.label = std::move(label);
  settings.url = {desktop::PageUrl::Kind::App, std::move(page)};
  return settings;
}

// The headless application with the shell's window, tray and exit handlers and both windows.
class WindowBehaviour : public testing::Test {
 protected:
  // window_event goes straight to the shell's handler, but run_event is wrapped so each kind is
  // recorded before on_run_event sees it, which is how the quit test finds Exit. QuickState is
  // managed before start(), ahead of any event.
  void SetUp() override {
    desktop::AppConfig config;
    config.identifier = "app.vardin.desktop.test";
    config.windows = {window_settings("main", "index.html"), window_settings("quick", "index.html#/quick")};
    desktop::Handlers handlers;
    handlers.window_event = on_window_event;
    handlers.run_event = [this](desktop::App& app, desktop::RunEvent& event) {
      run_events.push_back(event.kind);
      on_run_event(app, event);
    };
    app = std::make_unique<HeadlessApp>(config, handlers);
    app->manage(quick);
    ASSERT_TRUE(app->start());
  }

  // Downcasts to reach the headless test accessors (closed, navigations, focus); a dynamic_cast on
  // a reference throws std::bad_cast if the window is of another type.
  HeadlessWindow& window(const std::string& label) {
    return dynamic_cast<HeadlessWindow&>(*app->window(label));
  }

  // Shared with the app through manage, so a test writing shown_at_ms changes what the focus
  // handler reads.
  std::shared_ptr<QuickState> quick = std::make_shared<QuickState>();
  std::vector<desktop::RunEventKind> run_events;
  std::unique_ptr<HeadlessApp> app;
};

// An unchanged navigation count shows that "open" reused the hidden page instead of loading it
// again; the close request is drained first so the handler has already run.
TEST_F(WindowBehaviour, ClosingTheMainWindowHidesItAndOpenBringsTheSamePageBack) {
  const int navigations = window("main").navigations();
  app->request_close("main");
  app->drain();
  EXPECT_FALSE(window("main").closed());
  EXPECT_FALSE(window("main").is_visible());

  app->run_on_main([&] { on_tray_menu_event(*app, "open"); });
  EXPECT_TRUE(window("main").is_visible());
  EXPECT_TRUE(window("main").is_focused());
  EXPECT_EQ(window("main").navigations(), navigations);
  EXPECT_FALSE(app->exit_code().has_value());
}

// "open" makes the window visible but leaves its minimised state alone.
TEST_F(WindowBehaviour, OpenLeavesAMinimisedMainWindowMinimised) {
  window("main").set_minimized(true);
  app->run_on_main([&] { on_tray_menu_event(*app, "open"); });
  EXPECT_TRUE(window("main").is_minimized());
  EXPECT_TRUE(window("main").is_visible());
}

// Exit must come through the app's exit handling: wait_for_exit allows up to 5 s, the code must be
// 0 and an Exit run event must have been recorded.
TEST_F(WindowBehaviour, QuitExitsWithZeroThroughTheExitHandling) {
  app->run_on_main([&] { on_tray_menu_event(*app, "quit"); });
  ASSERT_TRUE(app->wait_for_exit(5s));
  EXPECT_EQ(app->exit_code(), 0);
  EXPECT_NE(std::find(run_events.begin(), run_events.end(), desktop::RunEventKind::Exit), run_events.end());
}

// Menu ids match exactly and with case, so "Open", "QUIT", the empty id and unknown ids leave the
// hidden window hidden and set no exit code.
TEST_F(WindowBehaviour, OtherMenuIdsDoNothing) {
  app->run_on_main([&] { window("main").hide(); });
  for (const char* id : {"", "Open", "QUIT", "settings"})
    app->run_on_main([&] { on_tray_menu_event(*app, id); });
  app->drain();
  EXPECT_FALSE(window("main").is_visible());
  EXPECT_FALSE(app->exit_code().has_value());
}

// The shell ignores the main window's focus loss and doesn't intercept the quick window's close.
// The pointer is taken before the close so the window object can still be inspected after it.
TEST_F(WindowBehaviour, FocusEventsOfMainAndCloseRequestsOfQuickAreLeftToTheFramework) {
  auto quick_window = std::dynamic_pointer_cast<HeadlessWindow>(app->window("quick"));
  app->deliver_window_event("main", WindowEventKind::FocusLost);
  app->request_close("quick");
  app->drain();
  EXPECT_TRUE(window("main").is_visible());
  EXPECT_TRUE(quick_window->closed());
}

// shown_ms_before_now is subtracted from the current time to give shown_at_ms; never_shown puts 0
// there instead, and hides is the expected outcome.
struct BlurCase {
  const char* name;
  std::int64_t shown_ms_before_now;  // negative: shown "in the future" (clock set back)
  bool never_shown;
  bool hides;
};

void PrintTo(const BlurCase& c, std::ostream* os) { *os << c.name; }

class QuickBlur : public WindowBehaviour, public testing::WithParamInterface<BlurCase> {};

// Example: At601 sets shown_at_ms to now - 601, the handler measures at least 601 ms and hides.
// ClockSetBack sets it 5000 ms ahead, the elapsed time is negative and the window stays.
// NeverShown's 0 counts as long ago and hides.
TEST_P(QuickBlur, HidesOnlyAfterTheGracePeriod) {
  const BlurCase& c = GetParam();
  app->run_on_main([&] {
    window("quick").show();
    // Set just before the event, so the elapsed time seen by the handler is at least the case's.
    quick->shown_at_ms = c.never_shown ? 0 : now_ms() - c.shown_ms_before_now;
  });
  app->deliver_window_event("quick", WindowEventKind::FocusLost);
  app->drain();
  EXPECT_EQ(!window("quick").is_visible(), c.hides);
}

// The handler reads the clock itself, after the case set shown_at_ms, so it sees at least the
// case's elapsed time: that pins "601 ms hides" exactly and keeps the inside cases clear of the
// boundary.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuickBlur,
    testing::Values(BlurCase{"JustShown", 0, false, false},
                    BlurCase{"WellInsideTheGrace", 300, false, false},
                    BlurCase{"At601", 601, false, true},
                    BlurCase{"LongAgo", 60'000, false, true},
                    BlurCase{"NeverShown", 0, true, true},
                    BlurCase{"ClockSetBack", -5'000, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// shown_at_ms = 1 would count as long ago for a focus loss, so staying visible shows that a focus
// gain isn't treated as one.
TEST_F(WindowBehaviour, QuickFocusGainDoesNotHide) {
  app->run_on_main([&] { quick->shown_at_ms = 1; });
  app->deliver_window_event("quick", WindowEventKind::Focused);
  app->drain();
  EXPECT_TRUE(window("quick").is_visible());
}

}  // namespace
}  // namespace pellum
