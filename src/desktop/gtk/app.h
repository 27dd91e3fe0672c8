// The application of the GTK implementation: owns the GtkApplication, the web context of the
// application pages, the windows by label, every live web view (for events) and the tray,
// notification and shortcut services.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

struct WebviewHost;
class AppWindow;
class Tray;
class Shortcuts;

class GtkApp final : public App {
 public:
  GtkApp(AppConfig config, Handlers handlers, GtkApplication* application);
  ~GtkApp() override;

  const AppConfig& config() const override { return config_; }
  std::shared_ptr<Window> window(const std::string& label) override;
  std::expected<std::shared_ptr<Window>, std::string> create_window(
      WindowSettings settings) override;
  std::vector<std::string> window_labels() const override;
  Screens screens() const override;
  void color_scheme(std::function<void(ColorScheme)> done) override;
  Result emit(const std::string& event, const Json& payload) override;
  Result emit_to(const std::string& window_label, const std::string& event,
                 const Json& payload) override;
  void post(std::function<void()> fn) override;
  void exit(int code) override;
  void restart() override;
  void set_app_menu_bar(MenuBar bar) override;
  Result create_tray(TraySettings settings) override;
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
  std::expected<std::filesystem::path, std::string> downloads_dir() const override;
  std::expected<std::filesystem::path, std::string> user_dir(UserDir dir) const override;
  std::expected<Icon, std::string> decode_image(std::span<const std::uint8_t> bytes) const override;

  // --- for the rest of this layer ---
  const Handlers& handlers() const { return handlers_; }
  // The shell's own pages: the application scheme, and the page channel in every web process.
  WebKitWebContext* web_context() const { return context_; }
  // A live web view of an application page, for another such page to share its web process;
  // null when there is none.
  WebKitWebView* app_page_view() const;
  // Outside pages in windows of their own: the same website data, neither scheme nor channel.
  WebKitWebContext* outside_context();
  std::string app_page_url(const std::string& path) const;
  bool is_local_origin(const std::string& origin) const;

  void add_webview(std::shared_ptr<WebviewHost> host);
  void remove_webview(WebviewHost* host);
  void forget_window(const std::string& label);
  void route(WebviewHost& host, Invocation call);

  // The GtkApplication's activate: the first time it starts the application, later (another
  // launch handed over to us) it brings the main window forward.
  void activate();
  // Destroys what is left once the loop has ended.
  void shut_down();

  // The bar of the windows without one of their own.
  const std::optional<MenuBar>& app_menu_bar() const { return app_menu_bar_; }

  bool exiting() const { return exiting_; }
  int exit_code() const { return exit_code_; }
  bool restart_requested() const { return restart_; }
  bool started() const { return started_; }

 private:
  void dispatch(const std::string& event, const Json& payload,
                const std::function<bool(const WebviewHost&)>& target);
  bool event_command(WebviewHost& host, const std::string& name, Invocation& call);
  void deliver_run_event(RunEventKind kind);

  AppConfig config_;
  Handlers handlers_;
  // Work queued for the main loop checks this first: the loop may outlive the application.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  GtkApplication* application_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebContext* outside_context_ = nullptr;
  std::map<std::string, std::shared_ptr<AppWindow>> windows_;
  std::vector<std::shared_ptr<WebviewHost>> webviews_;
  std::optional<MenuBar> app_menu_bar_;
  std::unique_ptr<Tray> tray_;
  int trays_added_ = 0;
  std::unique_ptr<Shortcuts> shortcuts_;
  bool started_ = false;
  bool exiting_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
};

}  // namespace pellum::desktop::gtk
