// The quick launcher on the GTK layer under a real X server: the stored shortcut is grabbed, and
// a key press from outside shows the quick window; a second press while it has focus hides it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "desktop/gtk/gtk_app.h"
#include "desktop/gtk/probe.h"
#include "fixtures/process.h"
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

// Sends the key combination through the X server, as a keyboard would, while the main loop runs.
bool press_keys(const std::string& keys) {
  test::Process xdotool({.program = "/usr/bin/xdotool", .arguments = {"key", keys}});
  bool ended = probe::iterate_until([&] { return !xdotool.running(); }, 20s);
  return ended && xdotool.wait_exit(1s) == 0;
}

TEST(QuickWindowGui, RegisteredShortcutPressedFromTheKeyboardShowsThenHidesTheQuickWindow) {
  bool registered = false, shown = false, focused = false, hidden = false;
  std::uint64_t shown_at = 0;
  desktop::Handlers handlers;
  handlers.setup = [](desktop::App& app) -> desktop::Result {
    init_quick_launcher(app);
    return {};
  };
  handlers.run_event = [&](desktop::App& app, desktop::RunEvent& event) {
    if (event.kind != desktop::RunEventKind::Ready) return;
    registered = app.is_shortcut_registered("Ctrl+Alt+Space");
    auto quick = app.window("quick");
    if (registered && quick && !quick->is_visible() && press_keys("ctrl+alt+space")) {
      shown = probe::iterate_until([&] { return quick->is_visible(); }, 20s);
      focused = probe::iterate_until([&] { return quick->is_focused(); }, 20s);
      shown_at = app.state<QuickState>()->shown_at_ms.load();
      if (focused && press_keys("ctrl+alt+space"))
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
  EXPECT_TRUE(shown);
  EXPECT_TRUE(focused);
  EXPECT_GT(shown_at, 0u);
  EXPECT_TRUE(hidden);
}

}  // namespace
}  // namespace pellum
