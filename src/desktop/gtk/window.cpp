#include "desktop/gtk/window.h"

#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <optional>

#include "desktop/gtk/app.h"
#include "desktop/gtk/ewmh.h"
#include "desktop/gtk/icon.h"
#include "desktop/gtk/main_thread.h"
#include "desktop/gtk/menu.h"
#include "desktop/gtk/screens.h"

namespace pellum::desktop::gtk {

AppWindow::AppWindow(GtkApp& app, const WindowSettings& s)
    : app_(app), label_(s.label), app_page_(s.url.kind == PageUrl::Kind::App) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, s.title.c_str());
  int width = static_cast<int>(s.inner_size.width);
  int height = static_cast<int>(s.inner_size.height);
  gtk_window_set_default_size(window_, width, height);
  gtk_window_set_resizable(window_, s.resizable);
  gtk_window_set_decorated(window_, s.decorated);
  gtk_window_set_keep_above(window_, s.always_on_top);
  keep_above_ = s.always_on_top;
  gtk_window_set_skip_taskbar_hint(window_, s.skip_taskbar);
  gtk_window_set_focus_on_map(window_, s.focused);
  if (s.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  else if (s.position)
    gtk_window_move(window_, static_cast<int>(s.position->x), static_cast<int>(s.position->y));
  if (auto icon = app.config().default_icon; icon && !icon->rgba.empty()) {
    if (GdkPixbuf* pixbuf = pixbuf_from_icon(*icon)) {
      gtk_window_set_icon(window_, pixbuf);
      g_object_unref(pixbuf);
    }
  }

  content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // A window that cannot be resized takes the size of its content, so the content asks for it;
  // a menu bar takes its room from the web view, not from the screen.
  if (!s.resizable) gtk_widget_set_size_request(content_, width, height);
  gtk_container_add(GTK_CONTAINER(window_), content_);
  overlay_ = gtk_overlay_new();
  gtk_box_pack_end(GTK_BOX(content_), overlay_, TRUE, TRUE, 0);
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_child_position), this);
  // The application's pages share one web process: a window made later (the quick window, made
  // hidden at start) costs a view, not a process of its own. A window opened on an outside page
  // (the reader) lives apart from the shell's own pages.
  if (app_page_)
    webview_ = make_webview(app, app.web_context(), label_, label_, {}, Pages::Shell, app.app_page_view());
  else
    webview_ = make_webview(app, app.outside_context(), label_, label_, {}, Pages::Outside);
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(webview_->view));
  // Dropped files are left to WebKit, which hands them to the page as web drag and drop.

  g_signal_connect(webview_->view, "load-changed", G_CALLBACK(on_page_load_changed), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(window_, "unrealize", G_CALLBACK(on_unrealize), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

void AppWindow::start(const WindowSettings& s) {
  const std::string url =
      s.url.kind == PageUrl::Kind::App ? app_.app_page_url(s.url.url) : s.url.url;
  webkit_web_view_load_uri(webview_->view, url.c_str());
  refresh_menu_bar();
  gtk_widget_show_all(content_);
  if (!s.visible) {
    gtk_widget_realize(GTK_WIDGET(window_));
    return;
  }
  if (s.focused) gtk_window_present(window_);
  else gtk_widget_show(GTK_WIDGET(window_));
}

Result AppWindow::require_alive() const {
  if (!window_) return std::unexpected("window " + label_ + " is closed");
  return {};
}

void AppWindow::deliver(WindowEventKind kind, WindowEvent* event) {
  WindowEvent local{kind};
  if (!event) event = &local;
  if (app_.exiting()) return;
  auto& handler = app_.handlers().window_event;
  if (handler) guarded("window event", [&] { handler(app_, *this, *event); });
}

void AppWindow::on_page_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A failed load finishes too, after its failure.
  if (event == WEBKIT_LOAD_FINISHED) static_cast<AppWindow*>(self)->deliver(WindowEventKind::PageLoaded);
}

gboolean AppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  // Closing the window answers its dialog, whether the window then goes or only hides.
  if (w->file_dialog_) w->file_dialog_->cancel();
  WindowEvent event{WindowEventKind::CloseRequested};
  w->deliver(WindowEventKind::CloseRequested, &event);
  return event.prevent_close ? TRUE : FALSE;
}

gboolean AppWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<AppWindow*>(self)->deliver(WindowEventKind::Focused);
  return FALSE;
}

gboolean AppWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  if (!w->focus_held_by_grab_) w->deliver(WindowEventKind::FocusLost);
  return FALSE;
}

namespace {

struct FocusChange {
  bool in = false;
  int mode = NotifyNormal;
  int detail = NotifyNonlinear;
};

// XInput 2 numbers its focus modes and details as the core protocol does.
static_assert(XINotifyGrab == NotifyGrab && XINotifyWhileGrabbed == NotifyWhileGrabbed &&
              XINotifyNormal == NotifyNormal && XINotifyInferior == NotifyInferior &&
              XINotifyPointer == NotifyPointer);

int xinput_opcode(Display* display) {
  static int opcode = [display] {
    int major = 0, event = 0, error = 0;
    return XQueryExtension(display, "XInputExtension", &major, &event, &error) ? major : -1;
  }();
  return opcode;
}

// A focus change of the window, as the core protocol or XInput 2 (which GDK selects when the
// server has it) reports it.
std::optional<FocusChange> focus_change(const XEvent* e) {
  if (e->type == FocusIn || e->type == FocusOut)
    return FocusChange{e->type == FocusIn, e->xfocus.mode, e->xfocus.detail};
  if (e->type != GenericEvent || !e->xcookie.data || e->xcookie.extension != xinput_opcode(e->xcookie.display))
    return std::nullopt;
  if (e->xcookie.evtype != XI_FocusIn && e->xcookie.evtype != XI_FocusOut) return std::nullopt;
  const auto* focus = static_cast<const XIFocusOutEvent*>(e->xcookie.data);
  return FocusChange{e->xcookie.evtype == XI_FocusIn, focus->mode, focus->detail};
}

}  // namespace

// GTK reports a key grab's taking of the focus as a focus loss; the X event tells them apart.
// While grabbed, a real move of the focus elsewhere comes only as a focus-out of this kind.
GdkFilterReturn AppWindow::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  auto change = focus_change(static_cast<const XEvent*>(xevent));
  if (!change) return GDK_FILTER_CONTINUE;
  if (change->in) {
    w->focus_held_by_grab_ = false;
  } else if (change->detail != NotifyInferior && change->detail != NotifyPointer) {
    if (change->mode == NotifyGrab) {
      w->focus_held_by_grab_ = true;
    } else if (change->mode == NotifyWhileGrabbed && w->focus_held_by_grab_) {
      w->focus_held_by_grab_ = false;
      w->deliver(WindowEventKind::FocusLost);
    } else if (change->mode == NotifyNormal) {
      w->focus_held_by_grab_ = false;
    }
  }
  return GDK_FILTER_CONTINUE;
}

void AppWindow::on_realize(GtkWidget* widget, gpointer self) {
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_add_filter(gdk, on_x_event, self);
}

void AppWindow::on_unrealize(GtkWidget* widget, gpointer self) {
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_remove_filter(gdk, on_x_event, self);
}

gboolean AppWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  if (w->center_on_map_) {
    w->center_on_map_ = false;
    w->move_to_center();
  }
  return FALSE;
}

gboolean AppWindow::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  bool resized = !w->configured_ || e->width != w->last_width_ || e->height != w->last_height_;
  bool moved = !w->configured_ || e->x != w->last_x_ || e->y != w->last_y_;
  w->configured_ = true;
  w->last_x_ = e->x, w->last_y_ = e->y, w->last_width_ = e->width, w->last_height_ = e->height;
  if (resized) w->deliver(WindowEventKind::Resized);
  if (moved) w->deliver(WindowEventKind::Moved);
  return FALSE;
}

gboolean AppWindow::on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                     gpointer self) {
  for (const auto& [label, webview] : static_cast<AppWindow*>(self)->children_) {
    if (!webview->alive() || GTK_WIDGET(webview->host().view) != child) continue;
    // GTK expects every widget to be measured before it is given a size, whatever the size.
    gtk_widget_get_preferred_size(child, nullptr, nullptr);
    *allocation = webview->placement();
    return TRUE;
  }
  return FALSE;
}

void AppWindow::on_destroy(GtkWidget* widget, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  auto keep = w->shared_from_this();
  w->file_dialog_.reset();
  if (w->menu_bar_refresh_) g_source_remove(w->menu_bar_refresh_);
  w->menu_bar_refresh_ = 0;
  w->remove_menu_bar();
  w->own_menu_bar_.reset();
  g_signal_handlers_disconnect_by_data(widget, self);
  if (w->webview_ && w->webview_->view) g_signal_handlers_disconnect_by_data(w->webview_->view, self);
  w->window_ = nullptr;
  w->content_ = nullptr;
  w->overlay_ = nullptr;
  w->deliver(WindowEventKind::Destroyed);
  w->children_.clear();
  w->app_.forget_window(w->label_);
}

void AppWindow::destroy() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

Result AppWindow::show() {
  if (auto ok = require_alive(); !ok) return ok;
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Result AppWindow::hide() {
  if (auto ok = require_alive(); !ok) return ok;
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Result AppWindow::set_focus() {
  if (auto ok = require_alive(); !ok) return ok;
  // The window manager only hands focus over for a recent timestamp; the X server's own time
  // is the most recent there is.
  guint32 time = GDK_CURRENT_TIME;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_)); gdk && GDK_IS_X11_WINDOW(gdk))
    time = gdk_x11_get_server_time(gdk);
  gtk_window_present_with_time(window_, time);
  return {};
}

Result AppWindow::unminimize() {
  if (auto ok = require_alive(); !ok) return ok;
  gtk_window_deiconify(window_);
  return {};
}

Result AppWindow::center() {
  if (auto ok = require_alive(); !ok) return ok;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (!gdk_display_get_primary_monitor(display) && !gdk_display_get_monitor(display, 0))
    return std::unexpected("no monitor to center the window on");
  move_to_center();
  // Before mapping, GTK may keep a position it requested earlier for the showing, although the
  // window was moved since (by the user, through the window manager): centre again once mapped.
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) center_on_map_ = true;
  return {};
}

void AppWindow::move_to_center() {
  if (!window_) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                            : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  const int x = area.x + (area.width - width) / 2, y = area.y + (area.height - height) / 2;
  gtk_window_move(window_, x, y);
  // A mapped window is moved on the X side as well, which the window manager always sees.
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) gdk_window_move(gdk, x, y);
}

namespace {

// A shown menu is released once it has closed, after the activation that may have closed it.
void on_popup_closed(GtkMenuShell* menu, gpointer) {
  g_idle_add([](gpointer data) -> gboolean {
    GtkWidget* widget = GTK_WIDGET(data);
    gtk_widget_destroy(widget);
    g_object_unref(widget);
    return G_SOURCE_REMOVE;
  }, menu);
}

}  // namespace

Result AppWindow::popup_menu(std::vector<MenuItem> menu, std::optional<LogicalPosition> at,
                             std::function<void(const std::string& item_id)> on_item) {
  if (auto alive = require_alive(); !alive) return alive;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!surface || !gtk_widget_get_mapped(GTK_WIDGET(window_)))
    return std::unexpected("window " + label_ + " is not on screen");
  GdkRectangle point{0, 0, 1, 1};
  if (at) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(overlay_, GTK_WIDGET(window_), static_cast<int>(at->x),
                                     static_cast<int>(at->y), &x, &y);
    point.x = x;
    point.y = y;
  } else if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface))) {
    gdk_window_get_device_position(surface, gdk_seat_get_pointer(seat), &point.x, &point.y, nullptr);
  }
  GtkWidget* shown = build_menu(menu, std::move(on_item), webview_ ? webview_->view : nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(shown), GTK_WIDGET(window_), nullptr);
  g_signal_connect(shown, "deactivate", G_CALLBACK(on_popup_closed), nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(shown), surface, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         nullptr);
  if (!gtk_widget_get_visible(shown)) {
    // No grab for the menu (another one holds the pointer): it never opened, nor will it close.
    g_signal_handlers_disconnect_by_func(shown, reinterpret_cast<gpointer>(on_popup_closed), nullptr);
    gtk_widget_destroy(shown);
    g_object_unref(shown);
    return std::unexpected(std::string("the menu could not be shown"));
  }
  return {};
}

Result AppWindow::set_menu_bar(MenuBar bar) {
  if (auto ok = require_alive(); !ok) return ok;
  own_menu_bar_ = std::move(bar);
  refresh_menu_bar();
  return {};
}

// Changes come in bursts (a page builds its menu entry by entry): the bar is built once they stop.
// A bar of thousands of entries takes a good part of a second to build; it waits at least as long
// again before the next build, so a page changing it without pause leaves the loop half its time.
void AppWindow::refresh_menu_bar() {
  if (!window_ || menu_bar_refresh_) return;
  auto* self = new std::weak_ptr<AppWindow>(weak_from_this());
  const gint64 since_built_ms = (g_get_monotonic_time() - menu_bar_built_at_) / 1000;
  const guint wait_ms = since_built_ms < menu_bar_cost_ms_ ? static_cast<guint>(menu_bar_cost_ms_ - since_built_ms) : 0;
  menu_bar_refresh_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT_IDLE, wait_ms,
      [](gpointer data) -> gboolean {
        if (auto w = static_cast<std::weak_ptr<AppWindow>*>(data)->lock()) {
          w->menu_bar_refresh_ = 0;
          guarded("menu bar", [&] { w->show_menu_bar(); });
        }
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::weak_ptr<AppWindow>*>(data); });
}

void AppWindow::show_menu_bar() {
  if (!window_) return;
  const std::optional<MenuBar>& bar = own_menu_bar_ ? own_menu_bar_ : app_.app_menu_bar();
  if (!bar) return;
  // Replacing the bar would close the menu the user has open in it.
  if (menu_bar_ && gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu_bar_))) {
    menu_bar_stale_ = true;
    return;
  }
  menu_bar_stale_ = false;
  const gint64 start = g_get_monotonic_time();
  remove_menu_bar();
  menu_keys_ = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, menu_keys_);
  menu_bar_ = build_menu_bar(bar->items, bar->on_item, webview_ ? webview_->view : nullptr, menu_keys_);
  g_signal_connect(menu_bar_, "deactivate", G_CALLBACK(on_menu_bar_closed), this);
  gtk_box_pack_start(GTK_BOX(content_), menu_bar_, FALSE, FALSE, 0);
  menu_bar_built_at_ = g_get_monotonic_time();
  menu_bar_cost_ms_ = (menu_bar_built_at_ - start) / 1000;
}

void AppWindow::on_menu_bar_closed(GtkMenuShell*, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  // The activation that closed the menu has not run yet: the bar is replaced after it.
  if (w->menu_bar_stale_) w->refresh_menu_bar();
}

void AppWindow::remove_menu_bar() {
  if (menu_bar_) {
    g_signal_handlers_disconnect_by_data(menu_bar_, this);
    gtk_widget_destroy(menu_bar_);
    g_object_unref(menu_bar_);
    menu_bar_ = nullptr;
  }
  if (menu_keys_) {
    if (window_) gtk_window_remove_accel_group(window_, menu_keys_);
    g_object_unref(menu_keys_);
    menu_keys_ = nullptr;
  }
}

Result AppWindow::set_title(const std::string& title) {
  if (auto ok = require_alive(); !ok) return ok;
  gtk_window_set_title(window_, title.c_str());
  return {};
}

Result AppWindow::set_always_on_top(bool on) {
  if (auto ok = require_alive(); !ok) return ok;
  gtk_window_set_keep_above(window_, on);
  keep_above_ = on;
  return {};
}

Result AppWindow::close() {
  if (auto ok = require_alive(); !ok) return ok;
  // A modal dialog's grab would hold back the close request; the dialog goes first.
  if (file_dialog_) file_dialog_->cancel();
  // The same path as the title bar's close button: the handler may keep the window.
  gtk_window_close(window_);
  return {};
}

bool AppWindow::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

bool AppWindow::is_focused() const {
  if (!window_) return false;
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return false;
  // While a key grab is active (a global shortcut being pressed) GTK counts the window inactive,
  // though the focus comes back to it when the grab ends.
  if (gtk_window_is_active(window_) || focus_held_by_grab_) return true;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return false;
  auto active = active_window();
  return active && *active == gdk_x11_window_get_xid(gdk);
}

bool AppWindow::is_minimized() const {
  if (!window_) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

LogicalSize AppWindow::inner_size() const {
  if (!window_) return {};
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  return {static_cast<double>(width), static_cast<double>(height)};
}

double AppWindow::scale_factor() const {
  return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0;
}

std::expected<WindowGeometry, std::string> AppWindow::geometry() const {
  if (auto ok = require_alive(); !ok) return std::unexpected(ok.error());
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window_)))
    return std::unexpected("window " + label_ + " is not on screen");
  // GDK speaks in logical units; the scale factor turns them into device pixels.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  auto position = [scale](int x, int y) { return PhysicalPosition{x * scale, y * scale}; };
  auto size = [scale](int w, int h) { return PhysicalSize{w * scale, h * scale}; };
  WindowGeometry g;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  g.outer_position = position(frame.x, frame.y);
  g.outer_size = size(frame.width, frame.height);
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  g.inner_position = position(x, y);
  g.inner_size = size(gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  GtkWidget* view = GTK_WIDGET(webview_->view);
  if (view && gtk_widget_translate_coordinates(view, GTK_WIDGET(window_), 0, 0, &x, &y))
    g.webview_position = position(x, y);
  if (view) g.webview_size = size(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view));
  return g;
}

std::expected<WindowFacts, std::string> AppWindow::facts() const {
  if (auto ok = require_alive(); !ok) return std::unexpected(ok.error());
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  auto position = [scale](int x, int y) { return PhysicalPosition{x * scale, y * scale}; };
  auto size = [scale](int w, int h) { return PhysicalSize{w * scale, h * scale}; };
  WindowFacts f;
  const char* title = gtk_window_get_title(window_);
  f.title = title ? title : "";
  f.scale_factor = scale;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  f.inner_size = f.outer_size = size(width, height);
  if (gdk && gtk_widget_get_mapped(widget)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    f.outer_position = position(frame.x, frame.y);
    f.outer_size = size(frame.width, frame.height);
    gdk_window_get_origin(gdk, &x, &y);
    f.inner_position = position(x, y);
    f.inner_size = size(gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  } else {
    // Off screen it has no frame: where it was last, as GTK keeps it.
    gtk_window_get_position(window_, &x, &y);
    f.inner_position = f.outer_position = position(x, y);
  }
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  f.always_on_top = gtk_widget_get_mapped(widget) ? (state & GDK_WINDOW_STATE_ABOVE) != 0 : keep_above_;
  f.closable = gtk_window_get_deletable(window_);
  f.decorated = gtk_window_get_decorated(window_);
  f.enabled = gtk_widget_is_sensitive(widget);
  f.focused = is_focused();
  f.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
  f.resizable = gtk_window_get_resizable(window_);
  // The window manager maximizes what can be resized; any window of ours can be minimised.
  f.maximizable = f.resizable;
  f.minimizable = true;
  f.maximized = gtk_window_is_maximized(window_);
  f.minimized = is_minimized();
  f.visible = is_visible();
  if (gdk) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk))
      f.monitor = monitor_of(monitor);
  }
  if (GtkWidget* view = GTK_WIDGET(webview_->view)) {
    WebviewFacts own{label_, {}, size(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view))};
    if (gtk_widget_translate_coordinates(view, widget, 0, 0, &x, &y)) own.position = position(x, y);
    f.webviews.push_back(std::move(own));
  }
  for (const auto& [label, child] : children_) {
    if (!child->alive()) continue;
    const GdkRectangle& at = child->placement();
    f.webviews.push_back({label, position(at.x, at.y), size(at.width, at.height)});
  }
  return f;
}

Result AppWindow::toggle_maximize() {
  if (auto ok = require_alive(); !ok) return ok;
  if (!gtk_window_get_resizable(window_)) return {};
  if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
  else gtk_window_maximize(window_);
  return {};
}

Result AppWindow::toggle_devtools() {
  if (auto ok = require_alive(); !ok) return ok;
  if (!webview_->view || !webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(webview_->view)))
    return {};
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(webview_->view);
  if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
  else webkit_web_inspector_show(inspector);
  return {};
}

Result AppWindow::open_file_dialog(FileDialogOptions options, FileDialogDone done) {
  if (auto ok = require_alive(); !ok) return ok;
  if (file_dialog_ && file_dialog_->showing())
    return std::unexpected("a file dialog is already open in window " + label_);
  file_dialog_.reset();
  file_dialog_ = std::make_unique<FileDialog>(window_, options, std::move(done));
  return {};
}

Result AppWindow::navigate(const std::string& url) {
  if (auto ok = require_alive(); !ok) return ok;
  webkit_web_view_load_uri(webview_->view, url.c_str());
  return {};
}

Result AppWindow::eval(const std::string& script) { return eval_script(*webview_, script); }

std::expected<std::shared_ptr<Webview>, std::string> AppWindow::add_child_webview(
    WebviewSettings s) {
  if (auto ok = require_alive(); !ok) return std::unexpected(ok.error());
  if (auto it = children_.find(s.label); it != children_.end() && it->second->alive())
    return std::unexpected("a webview with label `" + s.label + "` already exists");
  WebKitWebContext* context = s.ephemeral_data ? webkit_web_context_new_ephemeral()
                                               : WEBKIT_WEB_CONTEXT(g_object_ref(app_.outside_context()));
  auto host = make_webview(app_, context, s.label, label_, std::move(s.on_navigation), Pages::Outside,
                           nullptr, std::move(s.on_navigated));
  auto child = std::make_shared<ChildWebview>(host, overlay_, context);
  children_[s.label] = child;
  (void)child->set_position(s.position);
  (void)child->set_size(s.size);
  gtk_widget_show(GTK_WIDGET(host->view));
  webkit_web_view_load_uri(host->view, s.url.c_str());
  return child;
}

std::shared_ptr<Webview> AppWindow::child_webview(const std::string& label) {
  auto it = children_.find(label);
  if (it == children_.end()) return nullptr;
  if (!it->second->alive()) {
    children_.erase(it);
    return nullptr;
  }
  return it->second;
}

}  // namespace pellum::desktop::gtk
