// Our desktop framework layer: what the shell asks of "the framework" (application, windows,
// web views, command channel, events, tray icons, menus, notifications, global shortcuts, opening
// URLs, decoding images, the user's and the application's directories, and the resources pages
// hold by id). Two implementations: gtk/ (GTK 3 + WebKitGTK) and headless/
// (in memory, for tests). No GTK or WebKit type appears here.
#pragma once

#include <nlohmann/json.hpp>

#include <any>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "desktop/accelerator.h"
#include "desktop/resources.h"

namespace pellum::desktop {

// Values that cross the channel keep their keys in the order they were written, so fixed records
// reach the page in their stated order.
using Json = nlohmann::ordered_json;
using Result = std::expected<void, std::string>;

struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
};

// Where a window and its own web view are on screen, in physical pixels; for diagnosing the
// placement of child web views.
struct PhysicalPosition {
  int x = 0;
  int y = 0;
};
struct PhysicalSize {
  int width = 0;
  int height = 0;
};
struct WindowGeometry {
  PhysicalPosition outer_position;  // the frame's top-left corner
  PhysicalPosition inner_position;  // the content area's top-left corner
  PhysicalSize outer_size;
  PhysicalSize inner_size;
  PhysicalPosition webview_position;  // the window's own web view, from the content area
  PhysicalSize webview_size;
};

// A display as the platform reports it, in physical pixels: its whole area and the part of it
// left to windows (without panels and docks).
struct Monitor {
  std::optional<std::string> name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;
  PhysicalSize work_size;
  double scale_factor = 1;
};

struct Screens {
  std::vector<Monitor> monitors;
  std::optional<std::size_t> primary;  // index into monitors
  PhysicalPosition cursor;             // where the pointer is
};

enum class ColorScheme { Light, Dark };

// A web view of a window (its own first, then its children), placed from the window's content
// area, in physical pixels.
struct WebviewFacts {
  std::string label;
  PhysicalPosition position;
  PhysicalSize size;
};

// What can be asked of a window, read from it when asked. Positions are on the screen; a window
// that is not on screen reports where it last was (or was asked to be).
struct WindowFacts {
  std::string title;
  PhysicalPosition inner_position;  // the content area's top-left corner
  PhysicalPosition outer_position;  // the frame's
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  double scale_factor = 1;
  bool always_on_top = false;
  bool closable = true;
  bool decorated = true;
  bool enabled = true;
  bool focused = false;
  bool fullscreen = false;
  bool maximizable = true;
  bool maximized = false;
  bool minimizable = true;
  bool minimized = false;
  bool resizable = true;
  bool visible = false;
  std::optional<Monitor> monitor;  // the one it is (mostly) on; none while it has no place
  std::vector<WebviewFacts> webviews;
};

// A file chooser's options: a title (empty: the platform's own), the folder to open or a file to
// preselect there (absolute), folders instead of files, several at once, and filters by
// extension (without the dot), each shown under its name.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct FileDialogOptions {
  std::string title;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
};
// The absolute paths picked, or none when the user cancelled (or the dialog's window went).
using FileDialogDone = std::function<void(std::optional<std::vector<std::string>> picked)>;

// The scheme under which application pages are served.
inline constexpr std::string_view APP_SCHEME_NAME = "pellum";

// RGBA pixels, 4 bytes per pixel, rows from the top.
struct Icon {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

// One entry of a menu, with what it holds when it is a submenu. `id` is what a click reports.
struct MenuItem {
  enum class Kind { Item, Check, Separator, Submenu };
  // Editing commands an entry can carry out in the web view of the window it is shown in
  // (Plain: none; X11 headers take the name None).
  enum class Action { Plain, Undo, Redo, Cut, Copy, Paste, SelectAll };
  std::string id;
  std::string text;
  bool enabled = true;
  Kind kind = Kind::Item;
  bool checked = false;              // Check
  // Shown beside the text; in a menu bar its key activates the entry while the window has the
  // focus, elsewhere no key is grabbed.
  std::optional<Accelerator> accelerator;
  std::optional<Icon> icon;
  Action action = Action::Plain;
  std::vector<MenuItem> items;       // Submenu
};

// A menu shown as a window's menu bar, above its web view, and what gets the id of each entry
// activated (clicked, or its accelerator pressed).
struct MenuBar {
  std::vector<MenuItem> items;
  std::function<void(const std::string& item_id)> on_item;
};

// A page to load: an application page (served from the asset store through the `pellum`
// scheme, or the development server in development builds) or an external URL.
struct PageUrl {
  enum class Kind { App, External } kind = Kind::App;
  std::string url;  // App: a path such as "index.html" or "index.html#/quick"
};

struct WindowSettings {
  std::string label;
  PageUrl url;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalPosition> position;  // none: the system places the window
  bool center = false;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool decorated = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop = true;  // framework takes over dropped files (off: the page gets web DnD)
};

// Decides whether a web view may navigate to a URL (true: go on). It is asked before every
// navigation, a frame's inside the page included: the platform does not say whose it is.
using NavigationFilter = std::function<bool(const std::string& url)>;
// Told each address the web view's page itself (its top frame) goes to, never a frame's.
using NavigationListener = std::function<void(const std::string& url)>;

struct WebviewSettings {
  std::string label;
  std::string url;  // external
  LogicalPosition position;
  LogicalSize size;
  bool ephemeral_data = true;  // non-persistent data store of its own
  NavigationFilter on_navigation;
  NavigationListener on_navigated;
};

class Webview {
 public:
  virtual ~Webview() = default;
  virtual std::string label() const = 0;
  virtual std::string url() const = 0;
  virtual Result navigate(const std::string& url) = 0;
  virtual Result eval(const std::string& script) = 0;
  virtual Result set_position(LogicalPosition position) = 0;
  virtual Result set_size(LogicalSize size) = 0;
  virtual Result show() = 0;
  virtual Result hide() = 0;
  virtual Result close() = 0;
  virtual Result go_back() = 0;
  virtual Result go_forward() = 0;
  virtual Result reload() = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result show() = 0;
  virtual Result hide() = 0;
  virtual Result set_focus() = 0;
  virtual Result unminimize() = 0;
  virtual Result center() = 0;
  virtual Result set_title(const std::string& title) = 0;
  virtual Result set_always_on_top(bool on) = 0;
  virtual Result close() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_minimized() const = 0;
  virtual LogicalSize inner_size() const = 0;
  virtual double scale_factor() const = 0;
  // Fails while the window is not on screen.
  virtual std::expected<WindowGeometry, std::string> geometry() const = 0;
  // Fails once the window is closed.
  virtual std::expected<WindowFacts, std::string> facts() const = 0;
  // Maximizes the window, or restores it when it is maximized; a window that cannot be resized
  // stays as it is.
  virtual Result toggle_maximize() = 0;
  // Opens or closes the developer tools of the window's own web view where the build offers
  // them; does nothing otherwise.
  virtual Result toggle_devtools() = 0;
  // Shows a file chooser modal to the window without waiting for it: `done` runs once, on the
  // main thread, with the user's answer. One at a time per window: fails while one shows, and
  // closing the window cancels it.
  virtual Result open_file_dialog(FileDialogOptions options, FileDialogDone done) = 0;
  // The window's own (main) web view.
  virtual Result navigate(const std::string& url) = 0;
  virtual Result eval(const std::string& script) = 0;
  // Child web views placed over the window's own.
  virtual std::expected<std::shared_ptr<Webview>, std::string> add_child_webview(
      WebviewSettings settings) = 0;
  virtual std::shared_ptr<Webview> child_webview(const std::string& label) = 0;
  // Shows `menu` at the pointer (or at `at`, from the content area's corner) over the window;
  // `on_item` gets the id of the entry chosen, if any.
  virtual Result popup_menu(std::vector<MenuItem> menu, std::optional<LogicalPosition> at,
                            std::function<void(const std::string& item_id)> on_item) = 0;
  // The window's own menu bar, in place of the application's and of its previous one; the web
  // view (and the child web views placed over it) keep the rest of the content area. The bar
  // and `on_item` are kept until replaced or the window goes.
  virtual Result set_menu_bar(MenuBar bar) = 0;
};

// PageLoaded: the window's own page (its top frame) has finished loading, or failed to.
enum class WindowEventKind { CloseRequested, Focused, FocusLost, Destroyed, Resized, Moved, PageLoaded };

struct WindowEvent {
  WindowEventKind kind;
  // Set by a close-request handler to keep the window.
  bool prevent_close = false;
};

enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
};

// Who called: the channel fills this in natively, never from the page's own claims.
struct Caller {
  std::string window_label;
  std::string webview_label;
  std::string origin;  // scheme://host[:port] of the calling frame's document ("null" when opaque)
  // The main frame of its page on one of the application's own origins (asset scheme or dev
  // server): a frame inside a page is never the application's, whatever its origin.
  bool local = false;
  bool main_frame = true;  // false: a frame inside the page made the call
};

// One-shot answer of a call; safe to use from any thread. Later answers are ignored.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(std::string error) = 0;
};

struct Invocation {
  std::string command;
  Json args = Json::object();
  Caller caller;
  std::shared_ptr<Responder> responder;
};

// Fills a responder from a result: success answers the value, failure the text.
inline void reply(Responder& responder, std::expected<Json, std::string> result) {
  if (result) responder.resolve(std::move(*result));
  else responder.reject(std::move(result.error()));
}

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TraySettings {
  std::vector<MenuItem> menu;
  std::string tooltip;
  std::optional<Icon> icon;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(TrayIconEventKind)> on_icon;
  std::string title;  // shown beside the icon where the host shows text
  bool visible = true;
  bool menu_on_left_click = true;  // where a click on the icon is ours to handle
};

// A tray icon of its own beside the application's (main thread only); gone with the object.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Result set_menu(std::vector<MenuItem> menu) = 0;
  virtual Result set_icon(std::optional<Icon> icon) = 0;
  virtual Result set_tooltip(const std::string& tooltip) = 0;
  virtual Result set_title(const std::string& title) = 0;
  virtual Result set_visible(bool visible) = 0;
  virtual Result set_menu_on_left_click(bool on) = 0;
};

// The XDG user directories besides Downloads.
enum class UserDir { Desktop, Documents, Music, Pictures, Public, Templates, Videos };

// A button of a notification: `id` is what a click on it reports.
struct NotificationButton {
  std::string id;
  std::string title;
};
enum class NotificationUrgency { Low, Normal, Critical };

// A notification. The shell's own give a title and a body; a page's is followed while it is on
// screen under its `key`: another with the key of one still on screen takes its place, and its
// callbacks run on the main thread.
struct Notification {
  std::string title;
  std::string body;
  std::optional<std::int64_t> key;
  NotificationUrgency urgency = NotificationUrgency::Normal;
  std::vector<NotificationButton> buttons;
  std::optional<std::string> sound;  // a sound name of the desktop's theme
  bool silent = false;
  // The notification service took it.
  std::function<void()> on_shown;
  // A button was clicked (its id), or the notification itself (none).
  std::function<void(const std::optional<std::string>& button)> on_action;
  // It left the screen, could not be shown, or is no longer followed; after a
  // close_notification of its key, never.
  std::function<void()> on_closed;
};

enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(ShortcutState)>;

// A top-level window of any application, as the platform names it (an X window id); 0: none.
using WindowHandle = std::uint64_t;

struct FrontWindow {
  int pid = 0;
  WindowHandle window = 0;
};

using MainPoster = std::function<void(std::function<void()>)>;

class App;

// Asset served for an application page: bytes, content type and the page's policy header.
struct AssetResponse {
  std::string bytes;
  std::string mime_type;
  std::string content_security_policy;  // empty: none sent
};
using AssetResolver = std::function<std::optional<AssetResponse>(std::string_view path)>;

// A framework or plugin command ("plugin:<name>|<command>") may run only when this says so.
using CapabilityCheck = std::function<bool(const std::string& command, const Caller& caller)>;

// Handles the commands of one plugin; gets the command name after "|". Returns false when the
// plugin has no such command.
using PluginHandler = std::function<bool(App& app, const std::string& command, Invocation& call)>;

struct Plugin {
  std::string name;  // "shell", "updater", "notification", "dialog", "global-shortcut"
  PluginHandler handler;
};

struct AppConfig {
  std::string identifier;  // names the application directories
  std::string product_name;
  std::string version;  // of the application; this layer is built with it and carries the same
  std::vector<WindowSettings> windows;  // created when the event loop is ready, before setup
  AssetResolver assets;
  std::vector<std::string> init_scripts;  // injected into the shell's own pages, in order
  std::optional<std::string> dev_url;     // development builds: app pages load from here
  std::optional<Icon> default_icon;
  // Windows whose local pages may call the application's own commands.
  std::vector<std::string> app_command_windows{"main", "quick"};
};

struct Handlers {
  std::function<Result(App&)> setup;
  std::function<void(App&, Window&, WindowEvent&)> window_event;
  // True when the command is the application's (it answers the call then).
  std::function<bool(App&, Invocation&)> invoke;
  std::function<void(App&, RunEvent&)> run_event;
  CapabilityCheck capability;
  std::vector<Plugin> plugins;  // in the order they were added
};

class App {
 public:
  virtual ~App() = default;

  // Managed state: one instance per type, registered before the event loop runs.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = state;
    state_order_.push_back(std::type_index(typeid(T)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }
  const std::vector<std::type_index>& state_order() const { return state_order_; }

  virtual const AppConfig& config() const = 0;

  // Windows (main thread only).
  virtual std::shared_ptr<Window> window(const std::string& label) = 0;
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(
      WindowSettings settings) = 0;
  // The labels of the open windows, in ascending order.
  virtual std::vector<std::string> window_labels() const = 0;

  // The displays and the pointer (main thread only).
  virtual Screens screens() const = 0;
  // The desktop's colour scheme; `done` runs once on the main thread, the asking never waits.
  virtual void color_scheme(std::function<void(ColorScheme)> done) = 0;

  // Events to the pages: every page that listens to `event` (emit) or the pages of one window.
  // Safe from any thread.
  virtual Result emit(const std::string& event, const Json& payload) = 0;
  virtual Result emit_to(const std::string& window_label, const std::string& event,
                         const Json& payload) = 0;

  // Runs `fn` on the main thread. Safe from any thread.
  virtual void post(std::function<void()> fn) = 0;

  // Ends the event loop; the run-event callback sees ExitRequested, then Exit.
  virtual void exit(int code) = 0;
  // Exits as above, then starts the same executable again.
  virtual void restart() = 0;

  // The menu bar of every window without one of its own, those open now and those made later,
  // in place of the previous one (main thread only).
  virtual void set_app_menu_bar(MenuBar bar) = 0;

  virtual Result create_tray(TraySettings settings) = 0;
  // Another tray icon, beside the one create_tray made.
  virtual std::expected<std::shared_ptr<TrayIcon>, std::string> add_tray(TraySettings settings) = 0;
  virtual Result notify(const Notification& notification) = 0;
  // Takes the followed notification `key` off the screen, without waiting; nothing when there is
  // none.
  virtual void close_notification(std::int64_t key) = 0;

  // Global shortcuts are registered as parsed: the exact modifiers and key, nothing looser.
  virtual Result register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) = 0;
  virtual Result unregister_all_shortcuts() = 0;
  virtual bool is_shortcut_registered(const Accelerator& accelerator) const = 0;

  // Opens a URL with the system's default handler for its scheme.
  virtual Result open_url(const std::string& url) = 0;

  // Focus hand-over between applications: the window in front and its process, and bringing
  // that window back (or, when it is gone, the process's window nearest the front).
  virtual std::optional<FrontWindow> frontmost_window() = 0;
  virtual Result activate_app(int pid, WindowHandle window) = 0;
  // Brings the application forward without changing the state of any of its windows (a
  // minimised one stays minimised); the window that is to be in front takes the focus itself.
  virtual Result activate_self() = 0;

  // Posts to the main thread like post(), but holds no reference to the application: work
  // posted once the application is gone is dropped. For threads that may outlive it.
  virtual MainPoster main_poster() = 0;

  // The application's directories (XDG, named after the identifier) and the Downloads folder.
  std::expected<std::filesystem::path, std::string> app_config_dir() const;
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  std::expected<std::filesystem::path, std::string> app_log_dir() const;
  virtual std::expected<std::filesystem::path, std::string> downloads_dir() const;
  virtual std::expected<std::filesystem::path, std::string> user_dir(UserDir dir) const;

  // An encoded raster image (PNG, JPEG, GIF, BMP, ICO, TIFF, WebP) as RGBA pixels. Safe from any
  // thread; the caller bounds what it hands over, this refuses more than MAX_IMAGE_PIXELS before
  // decoding them. The bound keeps an image's pixels, as numbers a page reads, a short answer.
  virtual std::expected<Icon, std::string> decode_image(std::span<const std::uint8_t> bytes) const;
  static constexpr std::int64_t MAX_IMAGE_PIXELS = 1024 * 1024;

  // What the pages hold by id: images, menus, tray icons.
  ResourceTable& resources() { return resources_; }

 private:
  ResourceTable resources_;
  std::map<std::type_index, std::any> states_;
  std::vector<std::type_index> state_order_;
};

// An XDG base directory: the variable's value when it is an absolute path, else `fallback` in
// the home ("unknown path" without a home).
std::expected<std::filesystem::path, std::string> xdg_dir(const char* variable, const char* fallback);

// Text of the framework's own command failures.
std::string command_not_found(const std::string& command);
std::string command_not_allowed(const std::string& command, const Caller& caller);
// The invalid-arguments failure: names the argument, the command and the decoder's message.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view message);

// The event commands ("plugin:event|listen", "unlisten", "emit", "emit_to"), which each
// implementation answers itself because it keeps the pages' listeners.
using EventCommandHandler = std::function<bool(const std::string& command, Invocation& call)>;

// The channel's routing of one call, shared by both implementations: nothing for a frame inside a
// page; the application's commands only from the configured windows' own web views on local
// pages; framework and plugin commands behind the
// capability check; an unknown name answered as not found. No body runs for a refused call.
void route_invocation(App& app, const Handlers& handlers, const EventCommandHandler& events,
                      Invocation call);

}  // namespace pellum::desktop
