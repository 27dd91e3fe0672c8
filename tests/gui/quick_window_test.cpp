// The quick launcher on the GTK layer under a real X server: the stored shortcut is grabbed, and
// a key press from outside shows the quick window; a second press while it has focus hides it.
// Hiding hands the focus back to the very window that had it, the main window is left as the
// user left it, and a moved quick window is centred again at its next showing.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>

#include "desktop/gtk/gtk_app.h"
#include "desktop/gtk/probe.h"
#include "fixtures/process.h"
#include "gui/quick_launcher_app.h"
#include "quick_launcher/quick_launcher.h"
#include "quick_launcher/quick_state.h"
#include "quick_launcher/quick_window.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
namespace probe = desktop::gtk::probe;

const std::string PAGE = "<!doctype html><html><head><title>quick</title></head><body>quick</body></html>";

desktop::AppConfig tiny_config() {
  desktop::AppConfig config;
  config.identifier = "app.vardin.desktop";
  config.product_name = "Pellum";
  desktop::WindowSettings main;
  main.label = "main";
  main.title = "main";
  main.url = desktop::PageUrl{desktop::PageUrl::Kind::App, "index.html"};
  main.inner_size = {400, 300};
  config.windows = {main};
  config.assets = [](std::string_view path) -> std::optional<desktop::AssetResponse> {
    if (path != "/index.html") return std::nullopt;
    return desktop::AssetResponse{PAGE, "text/html", "default-src 'self'"};
  };
  return config;
}

TEST(QuickWindowGui, RegisteredShortcutPressedFromTheKeyboardShowsThenHidesTheQuickWindow) {
  bool registered = false, made_before = true, shown = false, focused = false, hidden = false;
  std::uint64_t shown_at = 0;
  desktop::Handlers handlers;
  handlers.setup = [](desktop::App& app) -> desktop::Result {
    init_quick_launcher(app);
    return {};
  };
  handlers.run_event = [&](desktop::App& app, desktop::RunEvent& event) {
    if (event.kind != desktop::RunEventKind::Ready) return;
    registered = app.is_shortcut_registered(*desktop::parse_accelerator("Ctrl+Alt+Space"));
    // No window events here, so no quick window is made at start: the first press makes it.
    made_before = app.window("quick") != nullptr;
    std::shared_ptr<desktop::Window> quick;
    if (registered && !made_before && test::press_keys("ctrl+alt+space")) {
      shown = probe::iterate_until([&] { return (quick = app.window("quick")) && quick->is_visible(); }, 20s);
      focused = shown && probe::iterate_until([&] { return quick->is_focused(); }, 20s);
      shown_at = app.state<QuickState>()->shown_at_ms.load();
      if (focused && test::press_keys("ctrl+alt+space"))
        hidden = probe::iterate_until([&] { return !quick->is_visible(); }, 20s);
      // The delayed focus step of the showing runs on a thread of its own that posts to this
      // application; let it finish before the application goes away.
      probe::iterate_until([&] { return now_ms() > shown_at + 3 * QUICK_FOCUS_DELAY_MS.count(); }, 5s);
    }
    app.exit(0);
  };
  int status = desktop::gtk::run(tiny_config(), std::move(handlers), [](desktop::App& app) {
    app.manage(std::make_shared<QuickState>());
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(registered) << "the default shortcut was not grabbed";
  EXPECT_FALSE(made_before);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(focused);
  EXPECT_GT(shown_at, 0u);
  EXPECT_TRUE(hidden);
}

// ---- the display as another client sees it -----------------------------------------------------

// Our own connection to the display, for reading what the window manager says.
class WindowManagerView {
 public:
  WindowManagerView() : x_(XOpenDisplay(nullptr)) {}
  ~WindowManagerView() {
    if (x_) XCloseDisplay(x_);
  }
  explicit operator bool() const { return x_ != nullptr; }

  unsigned long active_window() const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long active = 0;
    if (XGetWindowProperty(x_, DefaultRootWindow(x_), XInternAtom(x_, "_NET_ACTIVE_WINDOW", False), 0, 1,
                           False, XA_WINDOW, &actual, &format, &count, &after, &data) == Success &&
        data && count == 1)
      active = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return active;
  }

  // Whether the window manager lists the window among its clients.
  bool manages(unsigned long window) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool listed = false;
    if (XGetWindowProperty(x_, DefaultRootWindow(x_), XInternAtom(x_, "_NET_CLIENT_LIST", False), 0, 4096,
                           False, XA_WINDOW, &actual, &format, &count, &after, &data) == Success && data) {
      auto* clients = reinterpret_cast<unsigned long*>(data);
      listed = std::find(clients, clients + count, window) != clients + count;
    }
    if (data) XFree(data);
    return listed;
  }

  // What a user's drag or a pager does: asks the window manager to move the window.
  void move(unsigned long window, int x, int y) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x_, "_NET_MOVERESIZE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (1 << 8) | (1 << 9) | (2 << 12);  // x and y given, by a pager
    event.xclient.data.l[1] = x;
    event.xclient.data.l[2] = y;
    XSendEvent(x_, DefaultRootWindow(x_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x_);
  }

 private:
  Display* x_;
};

// Runs xdotool with these arguments and gives its output.
std::string xdotool(std::vector<std::string> arguments) {
  test::Process run({.program = "/usr/bin/xdotool", .arguments = std::move(arguments)});
  probe::iterate_until([&] { return !run.running(); }, 20s);
  run.wait_exit(1s);
  return run.output();
}

// The first visible top-level window of this process with exactly this title.
unsigned long own_window_titled(const std::string& title) {
  std::istringstream ids(xdotool({"search", "--onlyvisible", "--pid", std::to_string(getpid()), "--name",
                                  "^" + title + "$"}));
  unsigned long id = 0;
  ids >> id;
  return id;
}

// ---- focus hand-over -------------------------------------------------------------------------

struct HandOverCase {
  std::string name;
  bool active_window_gone;  // the window that was active is unmapped while the quick window shows
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class QuickHandOver : public testing::TestWithParam<HandOverCase> {};

// Another program with two windows; its older window is the active one, the newer one is kept
// above it. Hiding the quick window brings back the window that was active, not merely the
// program; when that window is gone, the program's window nearest the front.
TEST_P(QuickHandOver, HideGivesTheFocusBackToTheWindowThatHadIt) {
  test::Process program({.program = TWO_WINDOWS_BIN, .arguments = {}});
  unsigned long first = 0, second = 0;
  unsigned long active_after_hide = 0;
  bool shown = false;
  desktop::Json hide_reply;
  int status = test::run_quick_launcher([&](desktop::App& app) {
    WindowManagerView display;
    ASSERT_TRUE(display);
    ASSERT_TRUE(probe::iterate_until([&] { return program.output().find('\n') != std::string::npos; }, 20s));
    std::istringstream(program.output()) >> first >> second;
    ASSERT_NE(first, 0u);
    xdotool({"windowactivate", "--sync", std::to_string(first)});
    ASSERT_TRUE(probe::iterate_until([&] { return display.active_window() == first; }, 20s));

    auto quick = app.window("quick");
    ASSERT_TRUE(quick && test::page_reaches(*quick, "return typeof window.__PELLUM__ === 'object';", true));
    shown = test::press_to_show(*quick, "ctrl+alt+space");
    test::pause_between_presses();
    if (GetParam().active_window_gone) {
      xdotool({"windowunmap", "--sync", std::to_string(first)});
      ASSERT_TRUE(probe::iterate_until([&] { return !display.manages(first); }, 20s));
    }
    hide_reply = test::invoke_from(*quick, "quick_hide");
    unsigned long expected = GetParam().active_window_gone ? second : first;
    probe::iterate_until([&] { return display.active_window() == expected; }, 20s);
    active_after_hide = display.active_window();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(shown);
  EXPECT_EQ(hide_reply, (desktop::Json{{"ok", nullptr}}));
  EXPECT_EQ(active_after_hide, GetParam().active_window_gone ? second : first)
      << "first " << first << ", second " << second;
}

INSTANTIATE_TEST_SUITE_P(Programs, QuickHandOver,
                         testing::Values(HandOverCase{"ActiveWindowStillThere", false},
                                         HandOverCase{"ActiveWindowGone", true}));

// ---- what the launcher leaves alone ---------------------------------------------------------------

TEST(QuickWindowGui, MinimisedMainWindowStaysMinimisedThroughShowAndHide) {
  bool minimised = false, shown = false, minimised_while_shown = false, hidden = false, minimised_after = false;
  int status = test::run_quick_launcher([&](desktop::App& app) {
    auto main = app.window("main");
    auto quick = app.window("quick");
    ASSERT_TRUE(main && quick);
    ASSERT_TRUE(probe::iterate_until([&] { return own_window_titled("main") != 0; }, 20s));
    xdotool({"windowminimize", "--sync", std::to_string(own_window_titled("main"))});
    minimised = probe::iterate_until([&] { return main->is_minimized(); }, 20s);
    shown = test::press_to_show(*quick, "ctrl+alt+space");
    test::pause_between_presses();
    minimised_while_shown = main->is_minimized();
    if (shown && test::press_keys("ctrl+alt+space")) hidden = probe::iterate_until([&] { return !quick->is_visible(); }, 20s);
    test::pause_between_presses();
    minimised_after = main->is_minimized();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(minimised);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(minimised_while_shown);
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(minimised_after);
}

TEST(QuickWindowGui, MovedWindowIsCentredAgainAtItsNextShowing) {
  std::optional<desktop::PhysicalPosition> centred, moved, again;
  int status = test::run_quick_launcher([&](desktop::App& app) {
    auto quick = app.window("quick");
    ASSERT_TRUE(quick);
    auto position = [&]() -> std::optional<desktop::PhysicalPosition> {
      auto g = quick->geometry();
      if (!g) return std::nullopt;
      return g->inner_position;
    };
    ASSERT_TRUE(test::press_to_show(*quick, "ctrl+alt+space"));
    test::pause_between_presses();
    centred = position();
    ASSERT_TRUE(centred);
    // The window in front is the quick window, shown and focused.
    WindowManagerView display;
    const unsigned long quick_id = display.active_window();
    ASSERT_NE(quick_id, 0u);
    display.move(quick_id, 20, 30);
    probe::iterate_until([&] { auto p = position(); return p && p->x != centred->x && p->y != centred->y; }, 20s);
    moved = position();
    test::pause_between_presses();
    ASSERT_TRUE(test::press_keys("ctrl+alt+space"));
    ASSERT_TRUE(probe::iterate_until([&] { return !quick->is_visible(); }, 20s));
    test::pause_between_presses();
    ASSERT_TRUE(test::press_to_show(*quick, "ctrl+alt+space"));
    probe::iterate_until([&] { auto p = position(); return p && p->x == centred->x && p->y == centred->y; }, 20s);
    again = position();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(centred && moved && again);
  EXPECT_NE(moved->x, centred->x);
  EXPECT_EQ(again->x, centred->x);
  EXPECT_EQ(again->y, centred->y);
  // Centred on the 1920 x 1080 screen of the test display, which has no panels.
  EXPECT_EQ(centred->x, (1920 - 640) / 2);
  EXPECT_EQ(centred->y, (1080 - 460) / 2);
}

}  // namespace
}  // namespace pellum
