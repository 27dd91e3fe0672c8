#include "desktop/gtk/webview.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "desktop/gtk/app.h"
#include "desktop/gtk/channel.h"
#include "desktop/gtk/main_thread.h"

namespace pellum::desktop::gtk {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* host = static_cast<WebviewHost*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !host->filter) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool allowed = true;
  guarded("navigation filter", [&] { allowed = host->filter(uri ? uri : ""); });
  if (allowed) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The view's address is its top frame's: frames inside the page never change it. It changes
// when a load starts, on each redirect and on same-document moves (fragments, history state).
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* host = static_cast<WebviewHost*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (!host->navigated || !uri || host->announced == uri) return;
  host->announced = uri;
  guarded("navigation listener", [&] { host->navigated(host->announced); });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts with no listeners: the old page's registrations died with it.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebviewHost*>(data)->listeners.clear();
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* host = static_cast<WebviewHost*>(data);
  g_signal_handlers_disconnect_by_data(widget, data);
  host->view = nullptr;
  host->app->remove_webview(host);  // may drop the last reference to `host`
}

// The longest side a child web view is given. WebKit draws a view into surfaces of its whole
// size: far beyond any screen (X11 sizes are 16-bit) they cannot be made, and a view that failed
// to get one draws no more, whatever it is given later. This is above every real screen.
constexpr int kLongestSide = 8192;

// Whole units of the overlay, for any value: NaN counts as 0, the rest saturates well inside int.
int whole_units(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::lround(std::clamp(value, -1e9, 1e9)));
}

// The scripts go into the main frame only: a frame inside a shell page is not the shell's.
WebKitUserContentManager* content_manager(const AppConfig& config, Pages pages) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (pages == Pages::Outside) return manager;
  for (const auto& source : config.init_scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  return manager;
}

}  // namespace

bool WebviewHost::listens(const std::string& event) const {
  auto it = listeners.find(event);
  return it != listeners.end() && !it->second.empty();
}

std::string WebviewHost::uri() const {
  if (!view) return {};
  const char* u = webkit_web_view_get_uri(view);
  return u ? u : "";
}

std::shared_ptr<WebviewHost> make_webview(GtkApp& app, WebKitWebContext* context,
                                          std::string label, std::string window_label,
                                          NavigationFilter filter, Pages pages,
                                          WebKitWebView* related, NavigationListener navigated) {
  auto host = std::make_shared<WebviewHost>();
  host->app = &app;
  host->label = std::move(label);
  host->window_label = std::move(window_label);
  host->filter = std::move(filter);
  host->navigated = std::move(navigated);

  WebKitUserContentManager* manager = content_manager(app.config(), pages);
  host->view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", manager, nullptr))
                       : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                      "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  if (pages == Pages::Shell) attach_channel(*host);

  WebKitSettings* settings = webkit_web_view_get_settings(host->view);
  const char* console = std::getenv("PELLUM_WEB_CONSOLE");
  if (console && std::strcmp(console, "1") == 0)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  g_signal_connect(host->view, "decide-policy", G_CALLBACK(on_decide_policy), host.get());
  g_signal_connect(host->view, "load-changed", G_CALLBACK(on_load_changed), host.get());
  if (host->navigated) g_signal_connect(host->view, "notify::uri", G_CALLBACK(on_uri_changed), host.get());
  g_signal_connect(host->view, "destroy", G_CALLBACK(on_destroy), host.get());
  app.add_webview(host);
  return host;
}

Result eval_script(WebviewHost& host, const std::string& script) {
  if (!host.view) return std::unexpected("the web view is closed");
  webkit_web_view_evaluate_javascript(host.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

ChildWebview::ChildWebview(std::shared_ptr<WebviewHost> host, GtkWidget* overlay,
                           WebKitWebContext* context)
    : host_(std::move(host)), context_(context) {
  // WebKit's composited drawing keeps of a view only the part it takes for the visible one, and
  // takes it mirrored top to bottom: a view that reaches past the window's top or bottom edge by
  // more than it does past the other shows the window behind it where it should show its page.
  // A child view may lie anywhere, so it is drawn without compositing, which draws what is seen
  // (and takes far less memory for a view much larger than the window).
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(host_->view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The overlay asks the window for the rectangle of each child (its get-child-position handler),
  // so neither the widget's own size requests nor the window's size limit it.
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(host_->view));
}

ChildWebview::~ChildWebview() {
  if (context_) g_object_unref(context_);
}

Result ChildWebview::require_alive() const {
  if (!host_->view) return std::unexpected("webview " + host_->label + " is closed");
  return {};
}

std::string ChildWebview::label() const { return host_->label; }
std::string ChildWebview::url() const { return host_->uri(); }

Result ChildWebview::navigate(const std::string& url) {
  if (auto ok = require_alive(); !ok) return ok;
  webkit_web_view_load_uri(host_->view, url.c_str());
  return {};
}

Result ChildWebview::eval(const std::string& script) { return eval_script(*host_, script); }

Result ChildWebview::set_position(LogicalPosition position) {
  if (auto ok = require_alive(); !ok) return ok;
  placement_.x = whole_units(position.x);
  placement_.y = whole_units(position.y);
  gtk_widget_queue_resize(GTK_WIDGET(host_->view));
  return {};
}

Result ChildWebview::set_size(LogicalSize size) {
  if (auto ok = require_alive(); !ok) return ok;
  placement_.width = std::clamp(whole_units(size.width), 1, kLongestSide);
  placement_.height = std::clamp(whole_units(size.height), 1, kLongestSide);
  gtk_widget_queue_resize(GTK_WIDGET(host_->view));
  return {};
}

Result ChildWebview::show() {
  if (auto ok = require_alive(); !ok) return ok;
  gtk_widget_show(GTK_WIDGET(host_->view));
  return {};
}

Result ChildWebview::hide() {
  if (auto ok = require_alive(); !ok) return ok;
  gtk_widget_hide(GTK_WIDGET(host_->view));
  return {};
}

Result ChildWebview::close() {
  if (auto ok = require_alive(); !ok) return ok;
  gtk_widget_destroy(GTK_WIDGET(host_->view));
  return {};
}

Result ChildWebview::go_back() {
  if (auto ok = require_alive(); !ok) return ok;
  webkit_web_view_go_back(host_->view);
  return {};
}

Result ChildWebview::go_forward() {
  if (auto ok = require_alive(); !ok) return ok;
  webkit_web_view_go_forward(host_->view);
  return {};
}

Result ChildWebview::reload() {
  if (auto ok = require_alive(); !ok) return ok;
  webkit_web_view_reload(host_->view);
  return {};
}

}  // namespace pellum::desktop::gtk
