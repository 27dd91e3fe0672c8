// A top-level window: a GtkWindow holding its menu bar, when it has one, above a GtkOverlay whose
// base is the window's own web view and whose overlays are the child web views. Reports its
// events to the window-event handler.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>

#include "desktop/desktop.h"
#include "desktop/gtk/file_dialog.h"
#include "desktop/gtk/webview.h"

namespace pellum::desktop::gtk {

class GtkApp;

class AppWindow final : public Window, public std::enable_shared_from_this<AppWindow> {
 public:
  AppWindow(GtkApp& app, const WindowSettings& settings);

  // Loads the first page and shows the window as its settings say.
  void start(const WindowSettings& settings);

  std::string label() const override { return label_; }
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
  double scale_factor() const override;
  std::expected<WindowGeometry, std::string> geometry() const override;
  std::expected<WindowFacts, std::string> facts() const override;
  Result toggle_maximize() override;
  Result toggle_devtools() override;
  Result open_file_dialog(FileDialogOptions options, FileDialogDone done) override;
  Result navigate(const std::string& url) override;
  Result eval(const std::string& script) override;
  std::expected<std::shared_ptr<Webview>, std::string> add_child_webview(
      WebviewSettings settings) override;
  std::shared_ptr<Webview> child_webview(const std::string& label) override;
  Result popup_menu(std::vector<MenuItem> menu, std::optional<LogicalPosition> at,
                    std::function<void(const std::string& item_id)> on_item) override;
  Result set_menu_bar(MenuBar bar) override;

  // Shows the bar the window is to have now (its own, else the application's) once GTK is idle
  // (and the last build's time has passed since it).
  void refresh_menu_bar();

  GtkWindow* gtk_window() const { return window_; }
  WebviewHost& main_webview() { return *webview_; }
  bool alive() const { return window_ != nullptr; }
  // Made for an application page (not an external one).
  bool serves_app_page() const { return app_page_; }
  // Destroys the window without asking the handler (application shutdown).
  void destroy();

 private:
  Result require_alive() const;
  void deliver(WindowEventKind kind, WindowEvent* event = nullptr);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_page_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_unrealize(GtkWidget*, gpointer self);
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
  // Moves the mapped window to the centre of its monitor's work area.
  void move_to_center();
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer self);
  void show_menu_bar();
  void remove_menu_bar();
  static void on_menu_bar_closed(GtkMenuShell*, gpointer self);

  GtkApp& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  GtkWidget* content_ = nullptr;  // the menu bar above the overlay
  GtkWidget* overlay_ = nullptr;
  std::optional<MenuBar> own_menu_bar_;
  GtkWidget* menu_bar_ = nullptr;          // shown; one reference ours
  GtkAccelGroup* menu_keys_ = nullptr;     // its entries' accelerators, added to the window
  guint menu_bar_refresh_ = 0;             // the source that shows the bar anew
  gint64 menu_bar_built_at_ = 0;           // monotonic microseconds
  gint64 menu_bar_cost_ms_ = 0;            // how long the last build took
  bool menu_bar_stale_ = false;            // to be shown anew once its open menu closes
  std::shared_ptr<WebviewHost> webview_;
  std::map<std::string, std::shared_ptr<ChildWebview>> children_;
  std::unique_ptr<FileDialog> file_dialog_;
  int last_x_ = 0, last_y_ = 0, last_width_ = 0, last_height_ = 0;
  bool configured_ = false;
  bool app_page_ = false;
  // A key grab (a global shortcut being pressed, the window manager's own keys) took the focus
  // for its duration: the window has not lost it to anyone.
  bool focus_held_by_grab_ = false;
  // Centring was asked while the window was not on screen: done again once it is mapped.
  bool center_on_map_ = false;
  // Kept above other windows as last asked; the window manager's word counts while mapped.
  bool keep_above_ = false;
};

}  // namespace pellum::desktop::gtk
