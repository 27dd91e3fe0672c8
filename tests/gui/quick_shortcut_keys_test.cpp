// The quick launcher's shortcut pressed on a real keyboard (XTEST) with a person's pauses: it
// toggles the window at any time after the showing, fires for every class of key with the lock
// keys on or off, and a combination another program holds is refused with what stays in force.
#include <gtest/gtest.h>

#include "gui/quick_launcher_app.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
namespace probe = desktop::gtk::probe;

TEST(QuickShortcutKeys, PressWaitPressHidesTheWindowAndItIsShownOnce) {
  bool counting = false, shown = false, hidden = false, stays_hidden = false;
  int shown_events = -1;
  int status = test::run_quick_launcher([&](desktop::App& app) {
    auto quick = app.window("quick");
    ASSERT_TRUE(quick);
    counting = test::count_quick_shown(*quick);
    shown = test::press_to_show(*quick, "ctrl+alt+space");
    // Well past the grace time of a focus loss after the showing, as a person would be.
    test::pause_between_presses();
    if (shown && test::press_keys("ctrl+alt+space"))
      hidden = probe::iterate_until([&] { return !quick->is_visible(); }, 20s);
    test::pause_between_presses();
    stays_hidden = !quick->is_visible();
    shown_events = test::quick_shown_count(*quick);
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(counting);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(stays_hidden);
  EXPECT_EQ(shown_events, 1);
}

enum class Lock { None, NumLock, CapsLock };

struct KeyCase {
  std::string name;
  std::string accelerator;
  std::string keys;  // as xdotool names them
  Lock lock;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class QuickShortcutKeyClasses : public testing::TestWithParam<KeyCase> {};

// Each press from another window: show, a pause, the same keys again: hidden.
TEST_P(QuickShortcutKeyClasses, FiresForTheKeysAsTheUserGaveThem) {
  const KeyCase& c = GetParam();
  test::store_shortcut(c.accelerator);
  const std::string lock_key = c.lock == Lock::NumLock ? "Num_Lock" : c.lock == Lock::CapsLock ? "Caps_Lock" : "";
  bool registered = false, shown = false, hidden = false;
  int status = test::run_quick_launcher([&](desktop::App& app) {
    registered = app.is_shortcut_registered(*desktop::parse_accelerator(c.accelerator));
    auto quick = app.window("quick");
    if (!registered || !quick) return;
    if (!lock_key.empty() && !test::press_keys(lock_key)) return;
    shown = test::press_to_show(*quick, c.keys);
    test::pause_between_presses();
    if (shown && test::press_keys(c.keys)) hidden = probe::iterate_until([&] { return !quick->is_visible(); }, 20s);
    if (!lock_key.empty()) test::press_keys(lock_key);
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(registered) << c.accelerator;
  EXPECT_TRUE(shown) << c.keys;
  EXPECT_TRUE(hidden) << c.keys;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, QuickShortcutKeyClasses,
    testing::Values(KeyCase{"FunctionKey", "F7", "F7", Lock::None},
                    KeyCase{"FunctionKeyNumLockOn", "F7", "F7", Lock::NumLock},
                    KeyCase{"CtrlAltLetter", "Ctrl+Alt+K", "ctrl+alt+k", Lock::None},
                    KeyCase{"CtrlAltLetterNumLockOn", "Ctrl+Alt+K", "ctrl+alt+k", Lock::NumLock},
                    KeyCase{"CtrlShiftLetter", "Ctrl+Shift+K", "ctrl+shift+k", Lock::None},
                    KeyCase{"CtrlShiftLetterCapsLockOn", "Ctrl+Shift+K", "ctrl+shift+k", Lock::CapsLock},
                    KeyCase{"CtrlShiftDigit", "Ctrl+Shift+7", "ctrl+shift+7", Lock::None},
                    KeyCase{"ShiftFunctionKey", "Shift+F12", "shift+F12", Lock::None},
                    KeyCase{"ShiftFunctionKeyNumLockOn", "Shift+F12", "shift+F12", Lock::NumLock},
                    // The keypad's 5 is one key whatever Num Lock makes of it.
                    KeyCase{"KeypadDigitNumLockOff", "Ctrl+Alt+Numpad5", "ctrl+alt+KP_Begin", Lock::None},
                    KeyCase{"KeypadDigitNumLockOn", "Ctrl+Alt+Numpad5", "ctrl+alt+KP_Begin", Lock::NumLock},
                    KeyCase{"KeypadAddNumLockOn", "Alt+NumpadAdd", "alt+KP_Add", Lock::NumLock},
                    KeyCase{"Arrow", "Ctrl+Shift+Up", "ctrl+shift+Up", Lock::None},
                    KeyCase{"ArrowNumLockOn", "Ctrl+Shift+Up", "ctrl+shift+Up", Lock::NumLock}));

TEST(QuickShortcutKeys, OtherModifiersOrAnotherKeyDoNotFire) {
  test::store_shortcut("Ctrl+Shift+K");
  bool registered = false, pressed_others = false, stayed_hidden = false, fires = false;
  int status = test::run_quick_launcher([&](desktop::App& app) {
    auto quick = app.window("quick");
    registered = app.is_shortcut_registered(*desktop::parse_accelerator("Ctrl+Shift+K"));
    if (!registered || !quick) return;
    pressed_others = true;
    for (const std::string keys : {"ctrl+k", "shift+k", "ctrl+alt+shift+k", "ctrl+shift+j"})
      pressed_others = test::press_keys(keys) && pressed_others;
    test::pause_between_presses();
    stayed_hidden = !quick->is_visible();
    fires = test::press_to_show(*quick, "ctrl+shift+k");
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(registered);
  EXPECT_TRUE(pressed_others);
  EXPECT_TRUE(stayed_hidden);
  EXPECT_TRUE(fires);
}

// The window manager holds Ctrl+Alt+Left for itself: the change is refused, the reply says so
// and names the shortcut still in force, which still fires.
TEST(QuickShortcutKeys, CombinationHeldByTheWindowManagerIsRefusedAndThePreviousStays) {
  desktop::Json reply;
  bool previous_fires = false;
  int status = test::run_quick_launcher([&](desktop::App& app) {
    auto main = app.window("main");
    auto quick = app.window("quick");
    ASSERT_TRUE(main && quick);
    ASSERT_TRUE(test::page_reaches(*main, "return typeof window.__PELLUM__ === 'object';", true));
    reply = test::invoke_from(*main, "set_quick_shortcut", {{"enabled", true}, {"accelerator", "Ctrl+Alt+Left"}});
    previous_fires = test::press_to_show(*quick, "ctrl+alt+space");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reply, (desktop::Json{{"err", "failed to register shortcut Ctrl+Alt+Left: another program holds it; "
                                          "Ctrl+Alt+Space stays registered"}}));
  EXPECT_TRUE(previous_fires);
}

}  // namespace
}  // namespace pellum
