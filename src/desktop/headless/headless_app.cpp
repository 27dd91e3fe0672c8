/*
 * Stands in for the desktop layer when nothing is shown on screen, so that tests can drive an app
 * and inspect what it did. A single worker thread takes posted tasks from a queue in order and
 * plays the GTK main thread: handlers, command routing and test-triggered events all run there,
 * while callers on other threads block in run_on_main or read recorded state under the app's
 * mutex. Emits, notifications, opened URLs, exits and shortcut registrations are recorded rather
 * than performed, and the condition variable that wakes the worker also wakes tests waiting on
 * these records. HeadlessWindow keeps each window's state under its own mutex and reports its
 * closing to the window-event handler.
 */
#include "desktop/headless/headless_app.h"

#include <utility>
#include <variant>

#include "desktop/event_commands.h"
#include "desktop/headless/headless_webview.h"
#include "support/runtime.h"

namespace pellum::desktop::headless {
namespace {

// Answers one invocation through a std::promise so that the test holding the future can block on
// the reply.
class PromiseResponder : public Responder {
 public:
  // A std::promise gives out its future only once, so this may be called only once per responder;
  // invoke does so before the task is posted.
  std::future<Answer> future() { return promise_.get_future(); }
  void resolve(Json value) override { answer(Answer{true, std::move(value), {}}); }
  void reject(std::string error) override { answer(Answer{false, nullptr, std::move(error)}); }

 private:
  // Only the first resolve or reject counts. The lock and flag turn any later call, even from
  // another thread, into a no-op instead of a second set_value, which std::promise would reject
  // with an exception.
  void answer(Answer a) {
    std::lock_guard l(mutex_);
    if (answered_) return;
    answered_ = true;
    promise_.set_value(std::move(a));
  }
  std::mutex mutex_;
  bool answered_ = false;
  std::promise<Answer> promise_;
};

}  // namespace

HeadlessApp::HeadlessApp(AppConfig config, Handlers handlers)
    : config_(std::move(config)), handlers_(std::move(handlers)) {
  // Starts with one monitor at scale 1 whose bounds and work area are both 1920 by 1080; tests can
  // replace it through set_screens.
  screens_.monitors.push_back(Monitor{"headless", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1});
  screens_.primary = 0;
  // Posters handed out by main_poster reach the app only through the lifeline, so it is pointed at
  // the app before anything can post.
  lifeline_->app = this;
  main_thread_ = std::thread([this] { main_loop(); });
  // Task bodies reach the main thread through the runtime, as they do on the GTK layer.
  runtime::set_main_poster([this](std::function<void()> fn) { post(std::move(fn)); });
}

// Teardown runs in this order: clear the lifeline so that outstanding posters drop their tasks,
// unhook the runtime's poster, and only then stop and join the worker.
HeadlessApp::~HeadlessApp() {
  {
    std::lock_guard l(lifeline_->mutex);
    lifeline_->app = nullptr;
  }
  runtime::set_main_poster(nullptr);
  {
    std::lock_guard l(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (main_thread_.joinable()) main_thread_.join();
}

// Runs tasks one at a time in posting order. Each task runs with the lock released, so a task may
// post more work or call the locked accessors without deadlocking.
void HeadlessApp::main_loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock l(mutex_);
      cv_.wait(l, [&] { return stopping_ || !queue_.empty(); });
      // The wait ends on stopping or on work; when the queue is empty it was stopping, so work
      // queued before the destructor still runs before the thread exits.
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

// Here and wherever a worker records something a test may be waiting for, the notification goes
// out under the lock: the waiter may destroy the app as soon as it sees the change, so nothing of
// the app may be touched once the lock is released.
void HeadlessApp::post(std::function<void()> fn) {
  std::lock_guard l(mutex_);
  queue_.push_back(std::move(fn));
  cv_.notify_all();
}

// Blocks the caller until fn has run on the worker, which is why fn and done may be captured by
// reference. Called from the worker itself it would wait on a task queued behind the running one,
// so it is for other threads only.
void HeadlessApp::run_on_main(std::function<void()> fn) {
  std::promise<void> done;
  post([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

// Returns once every task posted before it has run, since the queue is FIFO and a single thread
// serves it.
void HeadlessApp::drain() { run_on_main([] {}); }

Result HeadlessApp::start() {
  // A default Result is success; it turns into an error only from a failed window creation or from
  // setup.
  Result result;
  run_on_main([&] {
    for (const auto& w : config_.windows) {
      auto created = create_window(w);
      // Stops at the first window that cannot be made, for example a second entry with the same
      // label; setup and every event are then skipped.
      if (!created) {
        result = std::unexpected(created.error());
        return;
      }
    }
    if (handlers_.setup) result = handlers_.setup(*this);
    // Pages here have nothing to load: the windows made at start have loaded theirs once setup
    // is done, as a real page can finish no earlier.
    if (result && handlers_.window_event) {
      for (const auto& w : config_.windows) {
        WindowEvent loaded{WindowEventKind::PageLoaded};
        // A configured window that setup has already closed is skipped.
        if (auto made = window(w.label)) handlers_.window_event(*this, *made, loaded);
      }
    }
    if (result && handlers_.run_event) {
      RunEvent ready{RunEventKind::Ready};
      handlers_.run_event(*this, ready);
    }
  });
  return result;
}

std::future<Answer> HeadlessApp::invoke(const std::string& command, Json args, Caller caller) {
  // The responder is shared with the posted task, so it outlives this call, and the future is
  // handed back before the command has run.
  auto responder = std::make_shared<PromiseResponder>();
  auto future = responder->future();
  // mutable lets the captured args and caller be moved into the Invocation instead of copied.
  post([this, command, args = std::move(args), caller = std::move(caller), responder]() mutable {
    Invocation call{command, std::move(args), std::move(caller), responder};
    route_invocation(*this, handlers_, [this](const std::string& name, Invocation& c) {
      // Listeners live in pages, which the headless layer has none of; emits are recorded.
      return answer_event_command(name, c, [this](const EventCall& event_call) {
        // An emit with no target and an emit to one target are both recorded in emitted_; any
        // other event call is ignored.
        if (const auto* emitted = std::get_if<EmitCall>(&event_call))
          (void)emit(emitted->event, emitted->payload);
        else if (const auto* sent = std::get_if<EmitToCall>(&event_call))
          (void)emit_to(sent->target, sent->event, sent->payload);
      });
    }, std::move(call));
  });
  return future;
}

// As with a real close button: the handler sees CloseRequested and may set prevent_close, and
// otherwise close() sends Destroyed. A label that is unknown or already closed does nothing.
void HeadlessApp::request_close(const std::string& label) {
  run_on_main([&] {
    auto w = std::dynamic_pointer_cast<HeadlessWindow>(window(label));
    if (!w) return;
    WindowEvent event{WindowEventKind::CloseRequested};
    if (handlers_.window_event) handlers_.window_event(*this, *w, event);
    if (!event.prevent_close) {
      w->close();
    }
  });
}

void HeadlessApp::deliver_window_event(const std::string& label, WindowEventKind kind) {
  run_on_main([&] {
    auto w = window(label);
    if (!w) return;
    // Focus is updated before the handler runs, so a handler that asks is_focused() sees the new
    // state.
    if (kind == WindowEventKind::FocusLost || kind == WindowEventKind::Focused) {
      // A static cast is enough, since create_window is the only place that fills windows_ and it
      // makes only HeadlessWindow.
      auto hw = std::static_pointer_cast<HeadlessWindow>(w);
      std::lock_guard l(hw->mutex_);
      hw->focused_ = kind == WindowEventKind::Focused;
    }
    WindowEvent event{kind};
    if (handlers_.window_event) handlers_.window_event(*this, *w, event);
  });
}

void HeadlessApp::click_tray_item(const std::string& id) {
  run_on_main([&] {
    if (tray_ && tray_->on_menu) tray_->on_menu(id);
  });
}

void HeadlessApp::press_shortcut(const std::string& accelerator, ShortcutState state) {
  auto parsed = parse_accelerator(accelerator);
  // An accelerator that does not parse is dropped silently, the same way refuse_shortcut treats
  // one.
  if (!parsed) return;
  run_on_main([&] {
    // The handler is copied out under the lock and called after it is released, so it can register
    // or unregister shortcuts itself. register_shortcut refuses duplicates, so at most one entry
    // matches.
    ShortcutHandler handler;
    {
      std::lock_guard l(mutex_);
      for (const auto& [registered, h] : shortcuts_)
        if (registered == *parsed) handler = h;
    }
    if (handler) handler(state);
  });
}

// Makes a later register_shortcut of this accelerator fail with the given error, as if the desktop
// had refused it.
void HeadlessApp::refuse_shortcut(const std::string& accelerator, std::string error) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return;
  std::lock_guard l(mutex_);
  refused_shortcuts_.emplace_back(*parsed, std::move(error));
}

bool HeadlessApp::is_shortcut_registered(std::string_view accelerator) const {
  auto parsed = parse_accelerator(accelerator);
  return parsed && is_shortcut_registered(*parsed);
}

// Each accessor returns a copy taken under the lock, so the caller's copy does not change as the
// worker goes on recording.
std::vector<EmittedEvent> HeadlessApp::emitted() const { std::lock_guard l(mutex_); return emitted_; }
std::vector<Notification> HeadlessApp::notifications() const { std::lock_guard l(mutex_); return notifications_; }
std::vector<std::string> HeadlessApp::opened_urls() const { std::lock_guard l(mutex_); return opened_urls_; }
std::optional<TraySettings> HeadlessApp::tray() const { std::lock_guard l(mutex_); return tray_; }
std::optional<int> HeadlessApp::exit_code() const { std::lock_guard l(mutex_); return exit_code_; }
bool HeadlessApp::restart_requested() const { std::lock_guard l(mutex_); return restart_; }
std::vector<int> HeadlessApp::activated_pids() const {
  std::lock_guard l(mutex_);
  std::vector<int> pids;
  for (const auto& a : activations_) pids.push_back(a.pid);
  return pids;
}
std::vector<FrontWindow> HeadlessApp::activations() const { std::lock_guard l(mutex_); return activations_; }

// Counts emits with this event name across every target. For example, two broadcast emits and one
// emit_to of the same name satisfy count 3. Returns false if the count is still short when the
// timeout ends.
bool HeadlessApp::wait_for_event(const std::string& event, size_t count,
                                 std::chrono::milliseconds timeout) {
  std::unique_lock l(mutex_);
  return cv_.wait_for(l, timeout, [&] {
    size_t n = 0;
    for (const auto& e : emitted_) n += e.event == event;
    return n >= count;
  });
}

bool HeadlessApp::wait_for_exit(std::chrono::milliseconds timeout) {
  std::unique_lock l(mutex_);
  // Wakes when do_exit records a code; a restart, which records 0, counts as well.
  return cv_.wait_for(l, timeout, [&] { return exit_code_.has_value(); });
}

void HeadlessApp::fail_tray(std::string error) { std::lock_guard l(mutex_); tray_failure_ = std::move(error); }
void HeadlessApp::set_frontmost_pid(std::optional<int> pid, WindowHandle window) {
  std::lock_guard l(mutex_);
  // A missing pid clears the front window, so frontmost_window() then reports none.
  frontmost_ = pid ? std::optional<FrontWindow>(FrontWindow{*pid, window}) : std::nullopt;
}

void HeadlessApp::set_screens(Screens screens) { std::lock_guard l(mutex_); screens_ = std::move(screens); }
void HeadlessApp::set_color_scheme(ColorScheme scheme) { std::lock_guard l(mutex_); color_scheme_ = scheme; }
Screens HeadlessApp::screens() const { std::lock_guard l(mutex_); return screens_; }

// The scheme is read when the call is made, so a set_color_scheme after it does not change the
// answer already queued.
void HeadlessApp::color_scheme(std::function<void(ColorScheme)> done) {
  ColorScheme scheme;
  {
    std::lock_guard l(mutex_);
    scheme = color_scheme_;
  }
  // Answered later, as the desktop's settings service would be.
  post([done = std::move(done), scheme] { done(scheme); });
}

std::vector<std::string> HeadlessApp::window_labels() const {
  std::lock_guard l(mutex_);
  std::vector<std::string> labels;
  // Closed windows stay in the map, marked closed, but are not listed.
  for (const auto& [label, w] : windows_)
    if (!w->closed()) labels.push_back(label);
  return labels;
}

std::shared_ptr<Window> HeadlessApp::window(const std::string& label) {
  std::lock_guard l(mutex_);
  auto it = windows_.find(label);
  // A closed window is reported as absent even though its entry remains.
  if (it == windows_.end() || it->second->closed()) return nullptr;
  return it->second;
}

std::expected<std::shared_ptr<Window>, std::string> HeadlessApp::create_window(WindowSettings settings) {
  std::lock_guard l(mutex_);
  auto it = windows_.find(settings.label);
  // A label may be reused once its earlier window is closed; the new window then replaces the old
  // entry.
  if (it != windows_.end() && !it->second->closed())
    return std::unexpected("a webview with label `" + settings.label + "` already exists");
  auto w = std::make_shared<HeadlessWindow>(*this, std::move(settings));
  windows_[w->label()] = w;
  return w;
}

Result HeadlessApp::emit(const std::string& event, const Json& payload) {
  std::lock_guard l(mutex_);
  // An empty target label marks a broadcast, which emit_to never records with a non-empty label.
  emitted_.push_back({"", event, payload});
  cv_.notify_all();
  return {};
}

Result HeadlessApp::emit_to(const std::string& window_label, const std::string& event, const Json& payload) {
  std::lock_guard l(mutex_);
  emitted_.push_back({window_label, event, payload});
  cv_.notify_all();
  return {};
}

void HeadlessApp::do_exit(int code, bool restart) {
  // Posted rather than run on the spot, so tasks already queued run first. The handler sees
  // ExitRequested then Exit, but the code is recorded whatever it does.
  post([this, code, restart] {
    if (handlers_.run_event) {
      RunEvent requested{RunEventKind::ExitRequested, code};
      handlers_.run_event(*this, requested);
      RunEvent exit{RunEventKind::Exit, code};
      handlers_.run_event(*this, exit);
    }
    {
      std::lock_guard l(mutex_);
      exit_code_ = code;
      restart_ = restart;
    }
    cv_.notify_all();
  });
}

void HeadlessApp::exit(int code) { do_exit(code, false); }
// A restart is recorded as exit code 0 with the restart flag set.
void HeadlessApp::restart() { do_exit(0, true); }

void HeadlessApp::set_app_menu_bar(MenuBar bar) {
  std::lock_guard l(mutex_);
  app_menu_bar_ = std::move(bar);
}

std::optional<MenuBar> HeadlessApp::app_menu_bar() const {
  std::lock_guard l(mutex_);
  return app_menu_bar_;
}

// Only the tray made here is recorded, which makes it the one tray() returns and the one whose
// menu click_tray_item drives. A failure set by fail_tray wins.
Result HeadlessApp::create_tray(TraySettings settings) {
  std::lock_guard l(mutex_);
  if (tray_failure_) return std::unexpected(*tray_failure_);
  tray_ = std::move(settings);
  return {};
}

namespace {

// Keeps the settings it was given and overwrites a field on each setter; nothing of it is visible
// to the app.
class HeadlessTray final : public TrayIcon {
 public:
  explicit HeadlessTray(TraySettings settings) : settings_(std::move(settings)) {}
  Result set_menu(std::vector<MenuItem> menu) override { settings_.menu = std::move(menu); return {}; }
  Result set_icon(std::optional<Icon> icon) override { settings_.icon = std::move(icon); return {}; }
  Result set_tooltip(const std::string& tooltip) override { settings_.tooltip = tooltip; return {}; }
  Result set_title(const std::string& title) override { settings_.title = title; return {}; }
  Result set_visible(bool visible) override { settings_.visible = visible; return {}; }
  Result set_menu_on_left_click(bool on) override { settings_.menu_on_left_click = on; return {}; }

 private:
  TraySettings settings_;
};

}  // namespace

// Unlike create_tray, the icon made here is not recorded, so tray() and click_tray_item do not see
// it; it fails the same way once fail_tray was called.
std::expected<std::shared_ptr<TrayIcon>, std::string> HeadlessApp::add_tray(TraySettings settings) {
  std::lock_guard l(mutex_);
  if (tray_failure_) return std::unexpected(*tray_failure_);
  return std::make_shared<HeadlessTray>(std::move(settings));
}

Result HeadlessApp::notify(const Notification& notification) {
  std::lock_guard l(mutex_);
  notifications_.push_back(notification);
  cv_.notify_all();
  return {};
}

void HeadlessApp::close_notification(std::int64_t key) {
  std::lock_guard l(mutex_);
  closed_notifications_.push_back(key);
}

std::vector<std::int64_t> HeadlessApp::closed_notifications() const {
  std::lock_guard l(mutex_);
  return closed_notifications_;
}

// An accelerator already registered is refused before any refusal set by refuse_shortcut is
// checked, so a duplicate always gets the already-registered message.
Result HeadlessApp::register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) {
  std::lock_guard l(mutex_);
  for (const auto& [registered, h] : shortcuts_)
    if (registered == accelerator)
      return std::unexpected("shortcut " + accelerator_text(accelerator) + " is already registered");
  for (const auto& [refused, error] : refused_shortcuts_)
    if (refused == accelerator) return std::unexpected(error);
  shortcuts_.emplace_back(accelerator, std::move(handler));
  return {};
}

Result HeadlessApp::unregister_all_shortcuts() {
  std::lock_guard l(mutex_);
  shortcuts_.clear();
  return {};
}

bool HeadlessApp::is_shortcut_registered(const Accelerator& accelerator) const {
  std::lock_guard l(mutex_);
  for (const auto& [registered, h] : shortcuts_)
    if (registered == accelerator) return true;
  return false;
}

Result HeadlessApp::open_url(const std::string& url) {
  std::lock_guard l(mutex_);
  opened_urls_.push_back(url);
  cv_.notify_all();
  return {};
}

std::optional<FrontWindow> HeadlessApp::frontmost_window() { std::lock_guard l(mutex_); return frontmost_; }

Result HeadlessApp::activate_app(int pid, WindowHandle window) {
  std::lock_guard l(mutex_);
  activations_.push_back({pid, window});
  return {};
}

// The app's own activation is recorded as pid 0 with window handle 0.
Result HeadlessApp::activate_self() { return activate_app(0, 0); }

MainPoster HeadlessApp::main_poster() {
  // The lifeline is captured by value, so a poster may outlive the app. Posting happens under the
  // lifeline's lock, which keeps the destructor from clearing it partway through; once it is
  // cleared, tasks are dropped.
  return [lifeline = lifeline_](std::function<void()> fn) {
    std::lock_guard l(lifeline->mutex);
    if (lifeline->app) lifeline->app->post(std::move(fn));
  };
}

HeadlessWindow::HeadlessWindow(HeadlessApp& app, WindowSettings settings)
    : app_(app), settings_(std::move(settings)), url_(settings_.url.url), visible_(settings_.visible) {
  // A window that starts hidden never starts focused, whatever its settings ask.
  focused_ = settings_.visible && settings_.focused;
}

Result HeadlessWindow::show() { std::lock_guard l(mutex_); visible_ = true; return {}; }
// A hidden window loses focus; show() does not give it back.
Result HeadlessWindow::hide() { std::lock_guard l(mutex_); visible_ = false; focused_ = false; return {}; }
// Counts every request, so tests can check that focus was asked for, not only that it is held.
Result HeadlessWindow::set_focus() {
  std::lock_guard l(mutex_);
  focused_ = true;
  ++focus_requests_;
  return {};
}
Result HeadlessWindow::unminimize() { std::lock_guard l(mutex_); minimized_ = false; return {}; }
// Has no effect, since there is no screen to centre on.
Result HeadlessWindow::center() { return {}; }
Result HeadlessWindow::set_title(const std::string& title) { std::lock_guard l(mutex_); settings_.title = title; return {}; }
Result HeadlessWindow::set_always_on_top(bool on) { std::lock_guard l(mutex_); settings_.always_on_top = on; return {}; }
// Closing twice is harmless. A pending file dialog is taken under the lock and answered with no
// selection, as if cancelled, before the Destroyed event goes to the handler.
Result HeadlessWindow::close() {
  std::optional<std::pair<FileDialogOptions, FileDialogDone>> dialog;
  {
    std::lock_guard l(mutex_);
    if (closed_) return {};
    closed_ = true;
    visible_ = false;
    dialog = std::exchange(file_dialog_, std::nullopt);
  }
  if (dialog) dialog->second(std::nullopt);
  WindowEvent destroyed{WindowEventKind::Destroyed};
  if (app_.handlers().window_event) app_.handlers().window_event(app_, *this, destroyed);
  return {};
}
bool HeadlessWindow::is_visible() const { std::lock_guard l(mutex_); return visible_; }
bool HeadlessWindow::is_focused() const { std::lock_guard l(mutex_); return focused_; }
bool HeadlessWindow::is_minimized() const { std::lock_guard l(mutex_); return minimized_; }
LogicalSize HeadlessWindow::inner_size() const { std::lock_guard l(mutex_); return settings_.inner_size; }
// Inner and outer rectangles coincide, and the web view fills the window from (0, 0). Logical
// values are truncated, so a width of 800.7 becomes 800; without a set position the window sits at
// a default-constructed position.
std::expected<WindowGeometry, std::string> HeadlessWindow::geometry() const {
  std::lock_guard l(mutex_);
  PhysicalPosition at;
  if (settings_.position)
    at = {static_cast<int>(settings_.position->x), static_cast<int>(settings_.position->y)};
  PhysicalSize size{static_cast<int>(settings_.inner_size.width), static_cast<int>(settings_.inner_size.height)};
  return WindowGeometry{at, at, size, size, {0, 0}, size};
}
std::expected<WindowFacts, std::string> HeadlessWindow::facts() const {
  // Geometry and screens are fetched before this window's lock is taken, because geometry() takes
  // the same lock and screens() takes the app's.
  auto placed = geometry();
  Screens screens = app_.screens();
  std::lock_guard l(mutex_);
  if (closed_) return std::unexpected("window " + settings_.label + " is closed");
  WindowFacts f;
  f.title = settings_.title;
  f.inner_position = placed->inner_position;
  f.outer_position = placed->outer_position;
  f.inner_size = placed->inner_size;
  f.outer_size = placed->outer_size;
  f.always_on_top = settings_.always_on_top;
  f.decorated = settings_.decorated;
  f.focused = focused_;
  f.maximizable = settings_.resizable;
  f.maximized = maximized_;
  f.minimized = minimized_;
  f.resizable = settings_.resizable;
  f.visible = visible_;
  // Every window reports the first monitor, whatever its position.
  if (!screens.monitors.empty()) f.monitor = screens.monitors.front();
  f.webviews.push_back({settings_.label, placed->webview_position, placed->webview_size});
  for (const auto& [label, child] : children_) {
    auto view = std::static_pointer_cast<HeadlessWebview>(child);
    if (view->closed()) continue;
    // Children that have closed are skipped; the main web view is always listed first.
    f.webviews.push_back({label,
                          {static_cast<int>(view->position().x), static_cast<int>(view->position().y)},
                          {static_cast<int>(view->size().width), static_cast<int>(view->size().height)}});
  }
  return f;
}

Result HeadlessWindow::toggle_maximize() {
  std::lock_guard l(mutex_);
  // A window that is not resizable cannot be maximized, so the toggle leaves it as it is.
  if (settings_.resizable) maximized_ = !maximized_;
  return {};
}

Result HeadlessWindow::toggle_devtools() {
  std::lock_guard l(mutex_);
  ++devtools_toggles_;
  return {};
}

// Only one dialog may be open per window. It stays pending until a test answers it or the window
// closes.
Result HeadlessWindow::open_file_dialog(FileDialogOptions options, FileDialogDone done) {
  std::lock_guard l(mutex_);
  if (closed_) return std::unexpected("window " + settings_.label + " is closed");
  if (file_dialog_) return std::unexpected("a file dialog is already open in window " + settings_.label);
  file_dialog_.emplace(std::move(options), std::move(done));
  return {};
}

std::optional<FileDialogOptions> HeadlessWindow::file_dialog() const {
  std::lock_guard l(mutex_);
  if (!file_dialog_) return std::nullopt;
  return file_dialog_->first;
}

// The callback runs on the worker, with the lock released, like a real dialog's answer. Returns
// false when no dialog was open, for example after the window closed and cancelled it.
bool HeadlessWindow::answer_file_dialog(std::optional<std::vector<std::string>> picked) {
  bool answered = false;
  app_.run_on_main([&] {
    std::optional<std::pair<FileDialogOptions, FileDialogDone>> dialog;
    {
      std::lock_guard l(mutex_);
      dialog = std::exchange(file_dialog_, std::nullopt);
    }
    if (!dialog) return;
    answered = true;
    dialog->second(std::move(picked));
  });
  return answered;
}

bool HeadlessWindow::maximized() const { std::lock_guard l(mutex_); return maximized_; }
int HeadlessWindow::devtools_toggles() const { std::lock_guard l(mutex_); return devtools_toggles_; }

// Only records the URL and counts the navigation; nothing is loaded.
Result HeadlessWindow::navigate(const std::string& url) {
  std::lock_guard l(mutex_);
  url_ = url;
  ++navigations_;
  return {};
}
Result HeadlessWindow::eval(const std::string& script) {
  std::lock_guard l(mutex_);
  evaluated_.push_back(script);
  return {};
}

std::expected<std::shared_ptr<Webview>, std::string> HeadlessWindow::add_child_webview(WebviewSettings settings) {
  std::lock_guard l(mutex_);
  auto it = children_.find(settings.label);
  // As with windows, a label may be reused once its earlier child web view is closed.
  if (it != children_.end() && !std::static_pointer_cast<HeadlessWebview>(it->second)->closed())
    return std::unexpected("a webview with label `" + settings.label + "` already exists");
  auto child = std::make_shared<HeadlessWebview>(std::move(settings));
  children_[child->label()] = child;
  return child;
}

// The menu is recorded but never shown, so the item callback is dropped and never called.
Result HeadlessWindow::popup_menu(std::vector<MenuItem> menu, std::optional<LogicalPosition>,
                                  std::function<void(const std::string&)>) {
  std::lock_guard l(mutex_);
  popups_.push_back(std::move(menu));
  return {};
}

Result HeadlessWindow::set_menu_bar(MenuBar bar) {
  std::lock_guard l(mutex_);
  menu_bar_ = std::move(bar);
  return {};
}

std::optional<MenuBar> HeadlessWindow::menu_bar() const {
  std::lock_guard l(mutex_);
  return menu_bar_;
}

std::vector<std::vector<MenuItem>> HeadlessWindow::popups() const {
  std::lock_guard l(mutex_);
  return popups_;
}

std::shared_ptr<Webview> HeadlessWindow::child_webview(const std::string& label) {
  std::lock_guard l(mutex_);
  auto it = children_.find(label);
  // A closed child is reported as absent even though its entry remains.
  if (it == children_.end() || std::static_pointer_cast<HeadlessWebview>(it->second)->closed())
    return nullptr;
  return it->second;
}

WindowSettings HeadlessWindow::settings() const { std::lock_guard l(mutex_); return settings_; }
std::string HeadlessWindow::current_url() const { std::lock_guard l(mutex_); return url_; }
std::vector<std::string> HeadlessWindow::evaluated() const { std::lock_guard l(mutex_); return evaluated_; }
int HeadlessWindow::navigations() const { std::lock_guard l(mutex_); return navigations_; }
bool HeadlessWindow::closed() const { std::lock_guard l(mutex_); return closed_; }
// Lets a test put the window into the minimized state, which unminimize() clears.
void HeadlessWindow::set_minimized(bool minimized) { std::lock_guard l(mutex_); minimized_ = minimized; }
int HeadlessWindow::focus_requests() const { std::lock_guard l(mutex_); return focus_requests_; }

}  // namespace pellum::desktop::headless
