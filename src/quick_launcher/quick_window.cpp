#include "quick_launcher/quick_window.h"

#include <unistd.h>

#include <thread>

#include "quick_launcher/quick_state.h"
#include "support/thread.h"

namespace pellum {

desktop::WindowSettings quick_window_settings() {
  desktop::WindowSettings s;
  s.label = std::string(QUICK_WINDOW_LABEL);
  s.url = desktop::PageUrl{desktop::PageUrl::Kind::App, "index.html#/quick"};
  s.title = "Pellum";
  s.inner_size = {640, 460};
  s.resizable = false;
  s.decorated = false;
  s.always_on_top = true;
  s.center = true;
  s.visible = false;
  return s;
}

std::expected<std::shared_ptr<desktop::Window>, std::string> ensure_quick_window(desktop::App& app) {
  if (auto existing = app.window(std::string(QUICK_WINDOW_LABEL))) return existing;
  return app.create_window(quick_window_settings());
}

void give_focus(desktop::Window& window) {
  if (!window.is_visible() || window.is_minimized()) return;
  (void)window.set_focus();
}

void show_quick_window(desktop::App& app, const std::shared_ptr<desktop::Window>& window) {
  if (auto quick = app.state<QuickState>()) {
    auto front = app.frontmost_window();
    int own = static_cast<int>(getpid());
    bool other = front && front->pid != own;
    quick->previous_app_pid.store(other ? front->pid : 0, std::memory_order_relaxed);
    quick->previous_window.store(other ? front->window : 0, std::memory_order_relaxed);
    quick->shown_at_ms.store(now_ms(), std::memory_order_relaxed);
  }
  (void)app.activate_self();

  (void)window->center();
  (void)window->show();
  give_focus(*window);
  (void)app.emit(std::string(QUICK_SHOWN_EVENT), nullptr);

  // The thread holds neither the application nor the window: either may be gone when it wakes.
  // Without the thread the window still has the focus of the first step; nothing else is lost.
  auto thread = spawn_thread("quick-focus", [poster = app.main_poster(), weak = std::weak_ptr(window)] {
    quick_focus_thread(poster, weak);
  });
  if (thread) thread->detach();
}

void quick_focus_thread(const desktop::MainPoster& post, std::weak_ptr<desktop::Window> window) {
  std::this_thread::sleep_for(QUICK_FOCUS_DELAY_MS);
  post([window = std::move(window)] {
    if (auto shown = window.lock()) give_focus(*shown);
  });
}

void reactivate_app(desktop::App& app, int pid, desktop::WindowHandle window) {
  if (pid <= 0) return;
  // A process that has quit meanwhile has no window to activate; that is not worth reporting.
  (void)app.activate_app(pid, window);
}

CommandResult quick_hide(CommandCall& call) {
  desktop::App& app = call.app;
  auto quick = app.state<QuickState>();
  int pid = quick ? quick->previous_app_pid.load(std::memory_order_relaxed) : 0;
  desktop::WindowHandle previous = quick ? quick->previous_window.load(std::memory_order_relaxed) : 0;
  // The window that was in front is asked back before ours goes: a focused window that goes away
  // leaves the window manager to pick the next one itself (one of ours, as a rule), and that pick
  // could come after our request and win.
  reactivate_app(app, pid, previous);
  if (auto window = app.window(std::string(QUICK_WINDOW_LABEL))) (void)window->hide();
  return nullptr;
}

CommandResult quick_submit(CommandCall& call) {
  auto text = call.args.string("text");
  if (!text) return std::unexpected(text.error());
  desktop::App& app = call.app;

  if (auto window = app.window(std::string(QUICK_WINDOW_LABEL))) (void)window->hide();
  auto main = app.window("main");
  if (!main) return std::unexpected(std::string(MAIN_WINDOW_MISSING));
  (void)main->show();
  (void)main->unminimize();
  give_focus(*main);

  if (auto emitted = app.emit(std::string(QUICK_SUBMIT_EVENT), *text); !emitted)
    return std::unexpected(emitted.error());
  return nullptr;
}

}  // namespace pellum
