#include "desktop/gtk/app.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <variant>

#include "desktop/event_commands.h"
#include "desktop/gtk/channel.h"
#include "desktop/gtk/ewmh.h"
#include "desktop/gtk/gtk_app.h"
#include "desktop/gtk/icon.h"
#include "desktop/gtk/main_thread.h"
#include "desktop/gtk/notify.h"
#include "desktop/gtk/scheme.h"
#include "desktop/gtk/screens.h"
#include "desktop/gtk/shortcuts.h"
#include "desktop/gtk/tray.h"
#include "desktop/gtk/webview.h"
#include "desktop/gtk/window.h"
#include "support/runtime.h"
#include "support/url.h"

namespace pellum::desktop::gtk {

GtkApp::GtkApp(AppConfig config, Handlers handlers, GtkApplication* application)
    : config_(std::move(config)), handlers_(std::move(handlers)), application_(application) {}

GtkApp::~GtkApp() { shut_down(); }

std::shared_ptr<Window> GtkApp::window(const std::string& label) {
  assert(on_main_thread() && "App::window is for the main thread only");
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::expected<std::shared_ptr<Window>, std::string> GtkApp::create_window(WindowSettings settings) {
  assert(on_main_thread() && "App::create_window is for the main thread only");
  if (windows_.contains(settings.label))
    return std::unexpected("a window with label `" + settings.label + "` already exists");
  auto window = std::make_shared<AppWindow>(*this, settings);
  windows_[settings.label] = window;
  window->start(settings);
  return window;
}

std::vector<std::string> GtkApp::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_)
    if (window->alive()) labels.push_back(label);
  return labels;
}

Screens GtkApp::screens() const { return read_screens(); }

void GtkApp::color_scheme(std::function<void(ColorScheme)> done) { read_color_scheme(std::move(done)); }

std::string GtkApp::app_page_url(const std::string& path) const {
  std::string relative = path;
  while (relative.starts_with('/')) relative.erase(0, 1);
  if (config_.dev_url) {
    std::string base = *config_.dev_url;
    if (!base.ends_with('/')) base += '/';
    return base + relative;
  }
  return std::string(APP_SCHEME) + "://localhost/" + relative;
}

bool GtkApp::is_local_origin(const std::string& origin) const {
  if (origin == std::string(APP_SCHEME) + "://localhost") return true;
  return config_.dev_url && origin != "null" && origin == url::document_origin(*config_.dev_url);
}

WebKitWebView* GtkApp::app_page_view() const {
  for (const auto& [label, window] : windows_)
    if (window->alive() && window->serves_app_page() && window->main_webview().view)
      return window->main_webview().view;
  return nullptr;
}

void GtkApp::add_webview(std::shared_ptr<WebviewHost> host) { webviews_.push_back(std::move(host)); }

void GtkApp::remove_webview(WebviewHost* host) {
  std::erase_if(webviews_, [host](const auto& h) { return h.get() == host; });
}

void GtkApp::forget_window(const std::string& label) {
  windows_.erase(label);
  // Like a desktop application without a tray: the last window gone ends the application.
  if (windows_.empty() && started_ && !exiting_) exit(0);
}

// ---- events ------------------------------------------------------------------------------

void GtkApp::dispatch(const std::string& event, const Json& payload,
                      const std::function<bool(const WebviewHost&)>& target) {
  const std::string script = "window.__PELLUM_DISPATCH__ && window.__PELLUM_DISPATCH__(" +
                             Json(event).dump(-1, ' ', false, Json::error_handler_t::replace) + "," +
                             payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
  // A copy: a page's listener may not run now, but a web view may go while we walk the list.
  auto hosts = webviews_;
  for (const auto& host : hosts)
    if (host->view && host->listens(event) && target(*host)) (void)eval_script(*host, script);
}

Result GtkApp::emit(const std::string& event, const Json& payload) {
  // Always queued, so emissions from any thread reach the pages in the order they were made.
  post_main([this, alive = std::weak_ptr<bool>(alive_), event, payload] {
    if (alive.lock()) dispatch(event, payload, [](const WebviewHost&) { return true; });
  });
  return {};
}

Result GtkApp::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  post_main([this, alive = std::weak_ptr<bool>(alive_), label, event, payload] {
    if (!alive.lock()) return;
    dispatch(event, payload, [&label](const WebviewHost& host) {
      return host.window_label == label || host.label == label;
    });
  });
  return {};
}

bool GtkApp::event_command(WebviewHost& host, const std::string& name, Invocation& call) {
  return answer_event_command(name, call, [this, &host](const EventCall& event_call) {
    if (const auto* listen = std::get_if<ListenCall>(&event_call)) {
      host.listeners[listen->event].insert(listen->handler);
    } else if (const auto* unlisten = std::get_if<UnlistenCall>(&event_call)) {
      if (unlisten->handler) host.listeners[unlisten->event].erase(*unlisten->handler);
    } else if (const auto* emitted = std::get_if<EmitCall>(&event_call)) {
      (void)emit(emitted->event, emitted->payload);
    } else if (const auto* sent = std::get_if<EmitToCall>(&event_call)) {
      (void)emit_to(sent->target, sent->event, sent->payload);
    }
  });
}

void GtkApp::route(WebviewHost& host, Invocation call) {
  // The page may be gone by the time a body runs; hold the host for the event commands.
  std::weak_ptr<WebviewHost> weak;
  for (const auto& h : webviews_)
    if (h.get() == &host) weak = h;
  EventCommandHandler events = [this, weak](const std::string& name, Invocation& c) {
    auto h = weak.lock();
    if (!h) {
      c.responder->reject("the calling web view is gone");
      return true;
    }
    return event_command(*h, name, c);
  };
  route_invocation(*this, handlers_, events, std::move(call));
}

// ---- lifecycle -----------------------------------------------------------------------------

void GtkApp::post(std::function<void()> fn) { post_main(std::move(fn)); }

void GtkApp::deliver_run_event(RunEventKind kind) {
  if (!handlers_.run_event) return;
  RunEvent event{kind, exit_code_};
  guarded("run event", [&] { handlers_.run_event(*this, event); });
}

void GtkApp::exit(int code) {
  if (!on_main_thread()) {
    post_main([this, alive = std::weak_ptr<bool>(alive_), code] {
      if (alive.lock()) exit(code);
    });
    return;
  }
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  deliver_run_event(RunEventKind::ExitRequested);
  deliver_run_event(RunEventKind::Exit);
  g_application_quit(G_APPLICATION(application_));
}

void GtkApp::restart() {
  restart_ = true;
  exit(0);
}

void GtkApp::activate() {
  if (started_) {
    // Another launch for this user handed over to us: bring the main window forward.
    if (auto main = windows_.find("main"); main != windows_.end()) {
      (void)main->second->show();
      (void)main->second->set_focus();
    }
    return;
  }
  started_ = true;
  // Windows come and go (the main one only hides); the application lives until exit().
  g_application_hold(G_APPLICATION(application_));

  context_ = webkit_web_context_new();
  webkit_web_context_set_web_extensions_directory(context_, page_channel_directory().c_str());
  register_app_scheme(context_, config_.assets);

  for (const auto& settings : config_.windows) {
    if (auto made = create_window(settings); !made) {
      std::cerr << "error while creating window " << settings.label << ": " << made.error() << "\n";
      exit_code_ = 1;
      exiting_ = true;
      g_application_quit(G_APPLICATION(application_));
      return;
    }
  }
  if (handlers_.setup) {
    Result result;
    guarded("setup", [&] { result = handlers_.setup(*this); });
    if (!result) {
      std::cerr << "error while running setup: " << result.error() << std::endl;
      exit_code_ = 1;
      exiting_ = true;
      g_application_quit(G_APPLICATION(application_));
      return;
    }
  }
  deliver_run_event(RunEventKind::Ready);
}

void GtkApp::shut_down() {
  exiting_ = true;
  // The pages' menus, tray icons and images hold GTK objects: gone before the windows.
  resources().clear();
  app_menu_bar_.reset();
  tray_.reset();
  shortcuts_.reset();
  auto windows = windows_;
  for (auto& [label, window] : windows) window->destroy();
  windows_.clear();
  webviews_.clear();
  if (outside_context_) {
    g_object_unref(outside_context_);
    outside_context_ = nullptr;
  }
  if (context_) {
    g_object_unref(context_);
    context_ = nullptr;
  }
}

WebKitWebContext* GtkApp::outside_context() {
  if (!outside_context_)
    outside_context_ =
        webkit_web_context_new_with_website_data_manager(webkit_web_context_get_website_data_manager(context_));
  return outside_context_;
}

// ---- services ------------------------------------------------------------------------------

void GtkApp::set_app_menu_bar(MenuBar bar) {
  assert(on_main_thread() && "App::set_app_menu_bar is for the main thread only");
  app_menu_bar_ = std::move(bar);
  for (const auto& [label, window] : windows_) window->refresh_menu_bar();
}

Result GtkApp::create_tray(TraySettings settings) {
  tray_.reset();
  auto tray = Tray::create(std::move(settings), config_.identifier);
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  return {};
}

std::expected<std::shared_ptr<TrayIcon>, std::string> GtkApp::add_tray(TraySettings settings) {
  // Each indicator of the process needs a name of its own on the bus.
  auto tray = Tray::create(std::move(settings), config_.identifier + "-" + std::to_string(++trays_added_));
  if (!tray) return std::unexpected(tray.error());
  return std::shared_ptr<TrayIcon>(std::move(*tray));
}

Result GtkApp::notify(const Notification& notification) {
  Notification posted = notification;
  // The notifier tells from its own threads and may outlive the application.
  auto poster = main_poster();
  if (notification.on_shown) posted.on_shown = [poster, told = notification.on_shown] { poster(told); };
  if (notification.on_closed) posted.on_closed = [poster, told = notification.on_closed] { poster(told); };
  if (notification.on_action)
    posted.on_action = [poster, told = notification.on_action](const std::optional<std::string>& button) {
      poster([told, button] { told(button); });
    };
  return show_notification(config_.product_name.empty() ? config_.identifier : config_.product_name,
                           config_.identifier, posted);
}

void GtkApp::close_notification(std::int64_t key) { gtk::close_notification(key); }

Result GtkApp::register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) {
  if (!shortcuts_) shortcuts_ = std::make_unique<Shortcuts>();
  return shortcuts_->add(accelerator, std::move(handler));
}

Result GtkApp::unregister_all_shortcuts() {
  if (!shortcuts_) return {};
  return shortcuts_->remove_all();
}

bool GtkApp::is_shortcut_registered(const Accelerator& accelerator) const {
  return shortcuts_ && shortcuts_->has(accelerator);
}

Result GtkApp::open_url(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "no application opens " + url;
  g_clear_error(&error);
  return std::unexpected(text);
}

std::optional<FrontWindow> GtkApp::frontmost_window() { return active_client(); }

Result GtkApp::activate_app(int pid, WindowHandle window) { return activate_client(pid, window); }

// Under X11 an application is in front when one of its windows is: the window to be in front is
// presented by itself. Activating the application through any other of its windows would have
// the window manager restore that one too (a minimised main window would come back).
Result GtkApp::activate_self() { return {}; }

MainPoster GtkApp::main_poster() {
  return [alive = std::weak_ptr<bool>(alive_)](std::function<void()> fn) {
    if (!alive.lock()) return;
    post_main([alive, fn = std::move(fn)] {
      if (alive.lock()) fn();
    });
  };
}

std::expected<std::filesystem::path, std::string> GtkApp::downloads_dir() const {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir)
    return std::filesystem::path(dir);
  const char* home = g_get_home_dir();
  if (!home || !*home) return std::unexpected("no home directory");
  return std::filesystem::path(home) / "Downloads";
}

std::expected<std::filesystem::path, std::string> GtkApp::user_dir(UserDir dir) const {
  GUserDirectory which = G_USER_DIRECTORY_DESKTOP;
  switch (dir) {
    case UserDir::Desktop: which = G_USER_DIRECTORY_DESKTOP; break;
    case UserDir::Documents: which = G_USER_DIRECTORY_DOCUMENTS; break;
    case UserDir::Music: which = G_USER_DIRECTORY_MUSIC; break;
    case UserDir::Pictures: which = G_USER_DIRECTORY_PICTURES; break;
    case UserDir::Public: which = G_USER_DIRECTORY_PUBLIC_SHARE; break;
    case UserDir::Templates: which = G_USER_DIRECTORY_TEMPLATES; break;
    case UserDir::Videos: which = G_USER_DIRECTORY_VIDEOS; break;
  }
  if (const char* path = g_get_user_special_dir(which); path && *path) return std::filesystem::path(path);
  return App::user_dir(dir);
}

std::expected<Icon, std::string> GtkApp::decode_image(std::span<const std::uint8_t> bytes) const {
  return decode_to_icon(bytes, MAX_IMAGE_PIXELS);
}

// ---- run -----------------------------------------------------------------------------------

namespace {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void mark_descriptors_close_on_exec() {
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: walk the descriptor table.
  long max = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// The executable's path as it was at start: an update swaps a new tree in under that path, and
// /proc/self/exe would still lead to the file we were started from.
std::string own_executable() {
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return "/proc/self/exe";
  return std::string(buffer, static_cast<size_t>(length));
}

[[noreturn]] void exec_again(const std::string& executable, const std::vector<std::string>& args) {
  mark_descriptors_close_on_exec();
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(executable.c_str(), argv.data());
  std::perror("restart failed");
  std::_Exit(1);
}

gboolean on_exit_signal(gpointer app) {
  static_cast<GtkApp*>(app)->exit(0);
  return G_SOURCE_CONTINUE;
}

void on_activate(GApplication*, gpointer app) {
  guarded("activate", [app] { static_cast<GtkApp*>(app)->activate(); });
}

}  // namespace

int run(AppConfig config, Handlers handlers, std::function<void(App&)> before_run) {
  // Global shortcuts and focus hand-over need X11; on Wayland we run through XWayland.
  gdk_set_allowed_backends("x11");
  adopt_main_thread();
  runtime::set_main_poster([](std::function<void()> fn) { post_main(std::move(fn)); });
  const std::vector<std::string> arguments = own_arguments();
  const std::string executable = own_executable();

  // Without a session bus there is no one to hand a second launch to: run alone. The connection
  // is the process's shared one, held through the run so that the application's registration
  // uses it rather than connecting again.
  GDBusConnection* session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GApplicationFlags flags = session_bus ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  GtkApplication* application = gtk_application_new(config.identifier.c_str(), flags);
  int status = 0;
  bool restart = false;
  {
    // Never destroyed: detached runtime tasks (pollers, the relay, supervisors) hold the App and
    // run until the process ends, as the runtime's workers do; after shut_down they can only post
    // to a main loop that no longer runs. Every run's App stays listed here, so that it is kept
    // on purpose rather than lost (and a leak check tells the two apart).
    static auto* const kept = new std::vector<GtkApp*>;
    GtkApp& app = *kept->emplace_back(new GtkApp(std::move(config), std::move(handlers), application));
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &app);
    if (before_run) guarded("before run", [&] { before_run(app); });
    guint signals[] = {g_unix_signal_add(SIGTERM, on_exit_signal, &app),
                       g_unix_signal_add(SIGINT, on_exit_signal, &app),
                       g_unix_signal_add(SIGHUP, on_exit_signal, &app)};
    status = g_application_run(G_APPLICATION(application), 0, nullptr);
    for (guint id : signals) g_source_remove(id);
    if (app.started()) status = app.exit_code();
    restart = app.restart_requested();
    app.shut_down();
    // Let the web views' teardown reach their web processes before we go on (bounded: web
    // processes may keep timers of their own going).
    for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i)
      g_main_context_iteration(nullptr, FALSE);
  }
  g_object_unref(application);
  if (session_bus) g_object_unref(session_bus);
  if (restart) exec_again(executable, arguments);
  return status;
}

}  // namespace pellum::desktop::gtk
