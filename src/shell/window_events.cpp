#include "shell/window_events.h"

#include "quick_launcher/quick_state.h"
#include "quick_launcher/quick_window.h"

namespace pellum {

void on_window_event(desktop::App& app, desktop::Window& window, desktop::WindowEvent& event) {
  const std::string label = window.label();
  if (label == "main" && event.kind == desktop::WindowEventKind::CloseRequested) {
    event.prevent_close = true;
    (void)window.hide();
    return;
  }
  // The quick window is made once the main page has loaded, so that its page does not load
  // beside the main one in their shared web process; a press before then makes it itself.
  if (label == "main" && event.kind == desktop::WindowEventKind::PageLoaded) {
    (void)ensure_quick_window(app);
    return;
  }
  if (label == "quick" && event.kind == desktop::WindowEventKind::FocusLost) {
    auto quick = app.state<QuickState>();
    std::uint64_t shown_at = quick ? quick->shown_at_ms.load(std::memory_order_relaxed) : 0;
    std::uint64_t now = now_ms();
    std::uint64_t elapsed = now >= shown_at ? now - shown_at : 0;
    if (elapsed > QUICK_BLUR_GRACE_MS) (void)window.hide();
  }
}

void on_tray_menu_event(desktop::App& app, const std::string& item_id) {
  if (item_id == "open") {
    if (auto main = app.window("main")) {
      (void)main->show();
      (void)main->set_focus();
    }
  } else if (item_id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(desktop::TrayIconEventKind) {}

}  // namespace pellum
