// The quick window on the headless layer: the shortcut toggles it, showing records the
// application in front and hands the focus back on hide, submitting goes to the main window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "desktop/headless/headless_app.h"
#include "quick_launcher/quick_launcher.h"
#include "quick_launcher/quick_state.h"
#include "quick_launcher/quick_window.h"
#include "quick_launcher_fixture.h"
#include "shell/dispatcher.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using desktop::headless::Answer;
using desktop::headless::HeadlessApp;
using desktop::headless::HeadlessWindow;

// Polls done every 2 ms until it is true or the limit passes. done is checked before the clock, so
// a condition that already holds returns true at once, even with a zero limit.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class QuickWindowTest : public QuickLauncherOnHeadless {
 protected:
  std::shared_ptr<HeadlessWindow> window(const std::string& label) {
    return std::dynamic_pointer_cast<HeadlessWindow>(app_.window(label));
  }
  // Presses the shortcut and waits for the showing and its delayed second focus step.
  void press_to_show() {
    // Counting from the current total lets the wait work for repeated showings, since each showing
    // adds two focus requests.
    int focus_before = window("quick")->focus_requests();
    app_.press_shortcut("Ctrl+Alt+Space");
    app_.drain();  // the showing was posted to the main thread
    ASSERT_TRUE(window("quick")->is_visible());
    // The second request arrives after a delay from the step's own thread, so it is polled for;
    // draining the main thread would not bring it.
    ASSERT_TRUE(eventually([&] { return window("quick")->focus_requests() == focus_before + 2; }));
  }
  // Lists the processes the hide hand-over reactivated, in order, so a test can expect one entry
  // per hide.
  std::vector<int> reactivated() {
    std::vector<int> out;
    for (int pid : app_.activated_pids())
      if (pid != 0) out.push_back(pid);  // 0 stands for activating ourselves
    return out;
  }
  // Counts emitted events by name; each bool comparison adds 0 or 1.
  size_t count(const std::string& event) {
    size_t n = 0;
    for (auto& e : app_.emitted()) n += e.event == event;
    return n;
  }
};

// The shell's window events make this window during start. Its settings are the app page at the
// quick route, 640×460, no frame, not resizable, always on top, centred and hidden, with no focus
// request yet.
TEST_F(QuickWindowTest, StartupMakesTheQuickWindowHiddenWithItsSettings) {
  start();
  auto quick = window("quick");
  ASSERT_TRUE(quick);
  auto s = quick->settings();
  EXPECT_EQ(s.url.kind, desktop::PageUrl::Kind::App);
  EXPECT_EQ(s.url.url, "index.html#/quick");
  EXPECT_EQ(s.title, "Pellum");
  EXPECT_EQ(s.inner_size.width, 640);
  EXPECT_EQ(s.inner_size.height, 460);
  EXPECT_FALSE(s.resizable);
  EXPECT_FALSE(s.decorated);
  EXPECT_TRUE(s.always_on_top);
  EXPECT_TRUE(s.center);
  EXPECT_FALSE(s.visible);
  EXPECT_FALSE(quick->is_visible());
  EXPECT_EQ(quick->focus_requests(), 0);
}

// The quick window is made once. A later page load of main or of quick itself must neither replace
// it nor hide it.
TEST_F(QuickWindowTest, AnotherLoadOfTheMainPageKeepsTheQuickWindowAsItIs) {
  start();
  auto made = window("quick");
  ASSERT_TRUE(made);
  press_to_show();
  app_.deliver_window_event("main", desktop::WindowEventKind::PageLoaded);
  app_.deliver_window_event("quick", desktop::WindowEventKind::PageLoaded);
  EXPECT_EQ(window("quick"), made);
  EXPECT_TRUE(made->is_visible());
}

// Only a press toggles; a release does nothing. The first press shows the window, focuses it,
// emits one quick-shown with a null payload and sets shown_at_ms. The second press hides it
// without another quick-shown.
TEST_F(QuickWindowTest, ShortcutShowsThenHidesAndReleasesDoNothing) {
  app_.set_frontmost_pid(4242);
  start();
  app_.press_shortcut("Ctrl+Alt+Space", desktop::ShortcutState::Released);
  app_.drain();
  EXPECT_FALSE(window("quick")->is_visible());

  press_to_show();
  EXPECT_TRUE(window("quick")->is_focused());
  EXPECT_EQ(count("quick-shown"), 1u);
  for (auto& e : app_.emitted()) {
    if (e.event == "quick-shown") {
      EXPECT_EQ(e.payload, Json(nullptr));
    }
  }
  EXPECT_GT(quick_->shown_at_ms.load(), 0u);

  app_.press_shortcut("Ctrl+Alt+Space");
  app_.drain();
  EXPECT_FALSE(window("quick")->is_visible());
  EXPECT_EQ(count("quick-shown"), 1u);
}

// A press on a visible but unfocused window shows it again instead of hiding it. Focus returns and
// quick-shown is emitted a second time.
TEST_F(QuickWindowTest, ShortcutOnAVisibleButUnfocusedWindowFocusesItAgain) {
  start();
  press_to_show();
  app_.deliver_window_event("quick", desktop::WindowEventKind::FocusLost);
  ASSERT_FALSE(window("quick")->is_focused());
  press_to_show();
  EXPECT_TRUE(window("quick")->is_visible());
  EXPECT_TRUE(window("quick")->is_focused());
  EXPECT_EQ(count("quick-shown"), 2u);
}

// The frontmost pid is recorded at show time, and nothing is reactivated until hide. quick_hide on
// an already hidden window in round two still hands the focus to 4242, so the list grows by one
// per round.
TEST_F(QuickWindowTest, HideGivesTheFocusBackToTheApplicationInFrontBeforeEveryTime) {
  app_.set_frontmost_pid(4242);
  start();
  press_to_show();
  EXPECT_EQ(quick_->previous_app_pid.load(), 4242);
  EXPECT_TRUE(reactivated().empty());

  for (int round = 1; round <= 2; ++round) {
    Answer answer = call("quick_hide");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, Json(nullptr));
    app_.drain();  // the hand-over was posted
    EXPECT_FALSE(window("quick")->is_visible());
    EXPECT_EQ(reactivated(), std::vector<int>(round, 4242));
  }
}

// The handles are arbitrary values. previous_window must follow each showing, so that the hide's
// activation names both the process and the window that was in front.
TEST_F(QuickWindowTest, HideBringsBackTheWindowThatWasInFrontNotJustItsApplication) {
  start();
  // Two showings from two windows of one program: each hide names the window of its showing.
  for (desktop::WindowHandle front : {desktop::WindowHandle{0x3a00007}, desktop::WindowHandle{0x3a00012}}) {
    app_.set_frontmost_pid(4242, front);
    press_to_show();
    EXPECT_EQ(quick_->previous_window.load(), front);
    ASSERT_TRUE(call("quick_hide").ok);
    app_.drain();
    auto activations = app_.activations();
    ASSERT_FALSE(activations.empty());
    EXPECT_EQ(activations.back().pid, 4242);
    EXPECT_EQ(activations.back().window, front);
  }
  // Our own window in front: neither process nor window is kept.
  app_.set_frontmost_pid(getpid(), 0x5c00003);
  // When our own process is frontmost, both the pid and the window are stored as 0, meaning there
  // is nothing to hand back.
  press_to_show();
  EXPECT_EQ(quick_->previous_app_pid.load(), 0);
  EXPECT_EQ(quick_->previous_window.load(), 0u);
}

// The delayed focus step must not keep the app alive. After the reset, posted work must not run,
// and the step's later wake-up must reach nothing.
TEST_F(QuickWindowTest, DelayedFocusStepHoldsNothingThatCanOutliveTheApplication) {
  auto app = std::make_unique<HeadlessApp>(make_config(), make_handlers());
  app->manage(std::make_shared<QuickState>());
  ASSERT_TRUE(app->start());
  app->press_shortcut("Ctrl+Alt+Space");
  app->drain();
  ASSERT_TRUE(app->window("quick")->is_visible());
  // The poster is copied out before the reset so it can still be called once the app is gone.
  desktop::MainPoster post = app->main_poster();
  app.reset();  // the application, and its windows with it, end before the step wakes

  bool ran = false;
  post([&] { ran = true; });
  // Work posted after the app has ended is dropped, not run inline on the calling thread.
  EXPECT_FALSE(ran);
  // The step's thread cannot be observed; let it wake and find nothing to reach.
  std::this_thread::sleep_for(3 * QUICK_FOCUS_DELAY_MS);
}

// previous_app_pid is preset to 99 to show that showing overwrites it with 0. This holds both when
// we are frontmost and when no frontmost pid is known, and hide then reactivates nothing.
TEST_F(QuickWindowTest, ShowingWhileWeAreInFrontOrNothingIsRecordsNoPreviousApplication) {
  start();
  for (std::optional<int> frontmost : {std::optional<int>(getpid()), std::optional<int>()}) {
    quick_->previous_app_pid.store(99);
    app_.set_frontmost_pid(frontmost);
    press_to_show();
    EXPECT_EQ(quick_->previous_app_pid.load(), 0);
    ASSERT_TRUE(call("quick_hide").ok);
    app_.drain();
    EXPECT_TRUE(reactivated().empty());
  }
}

// The hand-over uses previous_app_pid alone, so it works even when the quick window was never
// made.
TEST_F(QuickWindowTest, HideWithoutQuickWindowStillHandsTheFocusBack) {
  // Not started: no launcher start-up, so no quick window.
  quick_->previous_app_pid.store(777);
  Answer answer = call("quick_hide");
  ASSERT_TRUE(answer.ok);
  app_.drain();
  EXPECT_FALSE(app_.window("quick"));
  EXPECT_EQ(reactivated(), std::vector<int>{777});
}

// Submit hides the quick window, shows main, un-minimises it and focuses it, then emits
// quick-submit with the text. Main takes the focus, so the recorded 4242 is not reactivated.
TEST_F(QuickWindowTest, SubmitHidesRestoresTheMainWindowAndHandsTheTextOver) {
  app_.set_frontmost_pid(4242);
  start();
  press_to_show();
  auto main = window("main");
  (void)main->hide();
  main->set_minimized(true);

  Answer answer = call("quick_submit", {{"text", "hello"}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, Json(nullptr));
  EXPECT_FALSE(window("quick")->is_visible());
  EXPECT_TRUE(main->is_visible());
  EXPECT_FALSE(main->is_minimized());
  EXPECT_TRUE(main->is_focused());
  bool submitted = false;
  for (auto& e : app_.emitted())
    if (e.event == "quick-submit") submitted = e.payload == Json("hello");
  EXPECT_TRUE(submitted);
  app_.drain();
  EXPECT_TRUE(reactivated().empty());  // the focus goes to the main window instead
}

// With main closed the command fails with "main window missing". The quick window is still hidden,
// and no quick-submit is sent.
TEST_F(QuickWindowTest, SubmitWithoutMainWindowFailsButStillHides) {
  start();
  press_to_show();
  app_.run_on_main([&] { (void)window("main")->close(); });
  Answer answer = call("quick_submit", {{"text", "hello"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "main window missing");
  EXPECT_FALSE(window("quick")->is_visible());
  EXPECT_EQ(count("quick-submit"), 0u);
}

// give_focus leaves hidden and minimised windows alone, so their focus request counts do not
// change.
TEST_F(QuickWindowTest, FocusStepLeavesHiddenAndMinimisedWindowsAlone) {
  start();
  auto quick = window("quick");
  give_focus(*quick);
  EXPECT_FALSE(quick->is_visible());
  EXPECT_EQ(quick->focus_requests(), 0);

  auto main = window("main");
  main->set_minimized(true);
  int before = main->focus_requests();
  give_focus(*main);
  EXPECT_EQ(main->focus_requests(), before);
}

}  // namespace
}  // namespace pellum
