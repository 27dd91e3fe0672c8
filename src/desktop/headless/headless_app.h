// The in-memory implementation of the desktop layer, for tests. It runs the same handlers as
// the GTK one on a "main" thread of its own, records what was asked (windows, events, tray,
// notifications, shortcuts, opened URLs) and lets a test deliver what a user or the system would
// (a close request, a focus loss, a tray click, a shortcut press, a command from a page).
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "desktop/desktop.h"

namespace pellum::desktop::headless {

struct EmittedEvent {
  std::string target;  // "" for every listener, else the window label
  std::string event;
  Json payload;
};

struct Answer {
  bool ok = false;
  Json value;         // when ok
  std::string error;  // when not
};

class HeadlessWindow;

class HeadlessApp : public App {
 public:
  HeadlessApp(AppConfig config, Handlers handlers);
  ~HeadlessApp() override;

  // Starts the main thread: creates the configured windows, runs setup and the Ready event.
  // Returns setup's result.
  Result start();
  // Runs `fn` on the main thread and waits for it.
  void run_on_main(std::function<void()> fn);
  // Waits until the main thread has run everything posted before this call.
  void drain();

  // What a page would do: a call from a window's page. The future holds the answer.
  std::future<Answer> invoke(const std::string& command, Json args = Json::object(),
                             Caller caller = {"main", "main", "pellum://localhost", true});

  // What a user or the system would do.
  void request_close(const std::string& label);
  void deliver_window_event(const std::string& label, WindowEventKind kind);
  void click_tray_item(const std::string& id);
  // The shortcut written as text, parsed as the application would have registered it.
  void press_shortcut(const std::string& accelerator, ShortcutState state = ShortcutState::Pressed);

  // What was asked.
  std::vector<EmittedEvent> emitted() const;
  std::vector<Notification> notifications() const;
  // The keys of the followed notifications asked to close, in order.
  std::vector<std::int64_t> closed_notifications() const;
  std::vector<std::string> opened_urls() const;
  std::optional<TraySettings> tray() const;
  std::optional<MenuBar> app_menu_bar() const;
  std::optional<int> exit_code() const;  // set once exit or restart was asked
  bool restart_requested() const;
  // Waits until an event with that name was emitted at least `count` times, up to `timeout`.
  bool wait_for_event(const std::string& event, size_t count, std::chrono::milliseconds timeout);
  bool wait_for_exit(std::chrono::milliseconds timeout);

  // Settings of what may fail, for tests of failure paths.
  void fail_tray(std::string error);
  // The window in front and its process (none: no window is in front).
  void set_frontmost_pid(std::optional<int> pid, WindowHandle window = 0);
  // The system refuses to grab this accelerator (written as text), with `error` as its text.
  void refuse_shortcut(const std::string& accelerator, std::string error);
  // Whether the shortcut written as text is registered.
  bool is_shortcut_registered(std::string_view accelerator) const;
  // The displays and pointer reported (one 1920 x 1080 monitor "headless" unless set), and the
  // desktop's colour scheme (light unless set).
  void set_screens(Screens screens);
  void set_color_scheme(ColorScheme scheme);

  // App
  const AppConfig& config() const override { return config_; }
  std::shared_ptr<Window> window(const std::string& label) override;
  std::expected<std::shared_ptr<Window>, std::string> create_window(WindowSettings settings) override;
  std::vector<std::string> window_labels() const override;
  Screens screens() const override;
  void color_scheme(std::function<void(ColorScheme)> done) override;
  Result emit(const std::string& event, const Json& payload) override;
  Result emit_to(const std::string& window_label, const std::string& event, const Json& payload) override;
  void post(std::function<void()> fn) override;
  void exit(int code) override;
  void restart() override;
  void set_app_menu_bar(MenuBar bar) override;
  Result create_tray(TraySettings settings) override;
  // Kept by the caller only: the headless layer shows nothing.
  std::expected<std::shared_ptr<TrayIcon>, std::string> add_tray(TraySettings settings) override;
  Result notify(const Notification& notification) override;
  void close_notification(std::int64_t key) override;
  Result register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) override;
  Result unregister_all_shortcuts() override;
  bool is_shortcut_registered(const Accelerator& accelerator) const override;
  Result open_url(const std::string& url) override;
  std::optional<FrontWindow> frontmost_window() override;
  Result activate_app(int pid, WindowHandle window) override;
  Result activate_self() override;
  MainPoster main_poster() override;
  // Processes activated so far, in order (0 stands for this application), and with their windows.
  std::vector<int> activated_pids() const;
  std::vector<FrontWindow> activations() const;

  const Handlers& handlers() const { return handlers_; }

 private:
  void main_loop();
  void do_exit(int code, bool restart);

  AppConfig config_;
  Handlers handlers_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread main_thread_;

  std::map<std::string, std::shared_ptr<HeadlessWindow>> windows_;
  std::vector<EmittedEvent> emitted_;
  std::vector<Notification> notifications_;
  std::vector<std::int64_t> closed_notifications_;
  std::vector<std::string> opened_urls_;
  std::optional<TraySettings> tray_;
  std::optional<MenuBar> app_menu_bar_;
  std::optional<std::string> tray_failure_;
  std::vector<std::pair<Accelerator, ShortcutHandler>> shortcuts_;
  std::vector<std::pair<Accelerator, std::string>> refused_shortcuts_;
  std::optional<int> exit_code_;
  bool restart_ = false;
  std::optional<FrontWindow> frontmost_;
  Screens screens_;
  ColorScheme color_scheme_ = ColorScheme::Light;
  std::vector<FrontWindow> activations_;
  // What main_poster() hands out reaches the application through this, and nothing once the
  // application is gone.
  struct Lifeline {
    std::mutex mutex;
    HeadlessApp* app = nullptr;
  };
  std::shared_ptr<Lifeline> lifeline_ = std::make_shared<Lifeline>();
};

// A window as the headless layer keeps it: its settings and what was done to it.
class HeadlessWindow : public Window {
 public:
  HeadlessWindow(HeadlessApp& app, WindowSettings settings);
  std::string label() const override { return settings_.label; }
  Result show() override;
  Result hide() override;
  Result set_focus() override;
  Result unminimize() override;
  Result center() override;
  Result set_title(const std::string& title) override;
  Result set_always_on_top(bool on) override;
  Result close() override;
  bool is_visible() const override;
  bool is_focused() const override;
  bool is_minimized() const override;
  LogicalSize inner_size() const override;
  double scale_factor() const override { return 1.0; }
  // At its configured position (or the origin), without a frame; its web view fills it.
  std::expected<WindowGeometry, std::string> geometry() const override;
  // From the settings and what was done since; placed like geometry(), on the first monitor.
  std::expected<WindowFacts, std::string> facts() const override;
  Result toggle_maximize() override;
  Result toggle_devtools() override;
  // Kept until the test answers it or the window closes (which cancels it).
  Result open_file_dialog(FileDialogOptions options, FileDialogDone done) override;
  Result navigate(const std::string& url) override;
  Result eval(const std::string& script) override;
  std::expected<std::shared_ptr<Webview>, std::string> add_child_webview(WebviewSettings settings) override;
  std::shared_ptr<Webview> child_webview(const std::string& label) override;
  // Records the menu; nothing is chosen.
  Result popup_menu(std::vector<MenuItem> menu, std::optional<LogicalPosition> at,
                    std::function<void(const std::string& item_id)> on_item) override;
  // Records the bar; nothing is chosen.
  Result set_menu_bar(MenuBar bar) override;

  // For tests.
  std::vector<std::vector<MenuItem>> popups() const;
  std::optional<MenuBar> menu_bar() const;
  WindowSettings settings() const;
  std::string current_url() const;
  std::vector<std::string> evaluated() const;
  int navigations() const;
  bool closed() const;
  void set_minimized(bool minimized);
  int focus_requests() const;  // calls of set_focus so far
  bool maximized() const;
  int devtools_toggles() const;
  // The file dialog showing now, and what the user answers it (on the main thread, as the
  // platform would); false when none shows.
  std::optional<FileDialogOptions> file_dialog() const;
  bool answer_file_dialog(std::optional<std::vector<std::string>> picked);

 private:
  friend class HeadlessApp;
  HeadlessApp& app_;
  mutable std::mutex mutex_;
  WindowSettings settings_;
  std::string url_;
  bool visible_;
  bool focused_ = false;
  bool minimized_ = false;
  bool closed_ = false;
  bool maximized_ = false;
  int devtools_toggles_ = 0;
  std::optional<std::pair<FileDialogOptions, FileDialogDone>> file_dialog_;
  int navigations_ = 0;
  int focus_requests_ = 0;
  std::vector<std::string> evaluated_;
  std::vector<std::vector<MenuItem>> popups_;
  std::optional<MenuBar> menu_bar_;
  std::map<std::string, std::shared_ptr<Webview>> children_;
};

}  // namespace pellum::desktop::headless
