/*
 * Test helpers for the GTK layer: they spin the default main context until a condition holds or a
 * limit passes, read a window's pixels, count its GDK and X child windows, resize it, and run
 * JavaScript in a web view while waiting for the result. run_in starts the asynchronous call and
 * waits with iterate_until, while on_finished fills the Pending that both sides share.
 */
#include "desktop/gtk/probe.h"

#include <gdk/gdkx.h>
#include <jsc/jsc.h>

#include <memory>

#include "desktop/gtk/window.h"

namespace pellum::desktop::gtk::probe {
namespace {

// Shared between the waiter and the callback, so a call that outlives a timed-out wait still
// writes into live memory.
struct Pending {
  bool done = false;
  std::expected<Json, std::string> result = std::unexpected("no result");
};

void on_finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<std::shared_ptr<Pending>*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    (*pending)->result = std::unexpected(error ? error->message : "script failed");
    g_clear_error(&error);
  } else {
    Json json;
    // An undefined result stays an empty Json; any other value goes through its JSON text, and a
    // null text also yields an empty Json.
    if (!jsc_value_is_undefined(value)) {
      char* text = jsc_value_to_json(value, 0);
      json = text ? Json::parse(text, nullptr, false) : Json();
      g_free(text);
    }
    (*pending)->result = std::move(json);
    g_object_unref(value);
  }
  (*pending)->done = true;
  // Drops the callback's own reference; Pending goes once run_in has also let go.
  delete pending;
}

}  // namespace

bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // A timer source wakes the blocking iteration at the deadline even when nothing else stirs.
  bool expired = false;
  // The flag lives on this stack frame, so the timer must not outlive the call.
  guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // A fired timer has already removed itself, so only an unfired one is removed here.
  if (!expired) g_source_remove(timer);
  // Checked once more: the condition may have turned true in the iteration where the timer fired.
  return done();
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // The tick only wakes the loop, so it ranks below GTK's layout and drawing (a loop iteration
  // runs only the most urgent of the ready sources): at the default priority, a check that takes
  // longer than the tick (reading a window's pixels in a sanitizer build takes 100 ms and more)
  // found it due at every iteration, and the window was never laid out or drawn again while the
  // check waited for it to be.
  guint tick = g_timeout_add_full(G_PRIORITY_LOW, 20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
                                  nullptr, nullptr);
  bool reached = iterate_until(done, limit);
  g_source_remove(tick);
  return reached;
}

std::expected<Pixels, std::string> window_pixels(Window& window) {
  auto* app_window = dynamic_cast<AppWindow*>(&window);
  if (!app_window || !app_window->gtk_window()) return std::unexpected("not an open window of this layer");
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(app_window->gtk_window()));
  if (!gdk || !gdk_window_is_viewable(gdk)) return std::unexpected("the window is not on screen");
  Pixels pixels{gdk_window_get_width(gdk), gdk_window_get_height(gdk), {}};
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, pixels.width, pixels.height);
  if (!shot) return std::unexpected("the window's pixels could not be read");
  // Rows are rowstride bytes apart, which may exceed width times channels; any fourth (alpha)
  // channel is skipped.
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* data = gdk_pixbuf_read_pixels(shot);
  pixels.rgb.reserve(static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height));
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      const guchar* p = data + y * stride + x * channels;
      // Packed as 0xRRGGBB: bytes 0x12, 0x34, 0x56 give 0x123456.
      pixels.rgb.push_back((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
  }
  g_object_unref(shot);
  return pixels;
}

namespace {

int gdk_windows_under(GdkWindow* parent) {
  int count = 0;
  for (GList* child = gdk_window_peek_children(parent); child; child = child->next)
    count += 1 + gdk_windows_under(GDK_WINDOW(child->data));
  return count;
}

int x_windows_under(Display* display, ::Window parent) {
  ::Window root = 0, up = 0, *children = nullptr;
  unsigned int count = 0;
  // A failed query counts as no windows.
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  int all = static_cast<int>(count);
  for (unsigned int i = 0; i < count; ++i) all += x_windows_under(display, children[i]);
  if (children) XFree(children);
  return all;
}

}  // namespace

std::expected<WindowTree, std::string> window_tree(Window& window) {
  auto* app_window = dynamic_cast<AppWindow*>(&window);
  if (!app_window || !app_window->gtk_window()) return std::unexpected("not an open window of this layer");
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(app_window->gtk_window()));
  // Only the X11 backend has X windows to count.
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::unexpected("the window has no X window");
  // GDK descendants first, then the X descendants of the window's XID.
  return WindowTree{gdk_windows_under(gdk),
                    x_windows_under(GDK_WINDOW_XDISPLAY(gdk), gdk_x11_window_get_xid(gdk))};
}

void resize_window(Window& window, int width, int height) {
  auto* app_window = dynamic_cast<AppWindow*>(&window);
  // Windows of other layers are left as they are, with no error.
  if (app_window && app_window->gtk_window()) gtk_window_resize(app_window->gtk_window(), width, height);
}

static std::expected<Json, std::string> run_in(WebKitWebView* view, const std::string& body,
                                        std::chrono::milliseconds limit) {
  if (!view) return std::unexpected("no web view");
  auto pending = std::make_shared<Pending>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      on_finished, new std::shared_ptr<Pending>(pending));
  // On time-out the script call is left running; its callback later writes into the still-shared
  // Pending.
  if (!iterate_until([&] { return pending->done; }, limit)) return std::unexpected("timed out");
  return pending->result;
}

std::expected<Json, std::string> run_js(Window& window, const std::string& body,
                                        std::chrono::milliseconds limit) {
  auto* app_window = dynamic_cast<AppWindow*>(&window);
  if (!app_window) return std::unexpected("not a window of this layer");
  // A window's scripts run in its main web view.
  return run_in(app_window->main_webview().view, body, limit);
}

std::expected<Json, std::string> run_js(Webview& webview, const std::string& body,
                                        std::chrono::milliseconds limit) {
  auto* child = dynamic_cast<ChildWebview*>(&webview);
  if (!child) return std::unexpected("not a web view of this layer");
  // A child web view's scripts run in its host's view.
  return run_in(child->host().view, body, limit);
}

}  // namespace pellum::desktop::gtk::probe
