#include "desktop/gtk/ewmh.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>

#include <vector>

namespace pellum::desktop::gtk {
namespace {

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  Display* x = gdk_x11_display_get_xdisplay(display);
  // The connection must not outlive us in a program we exec (restart).
  int fd = ConnectionNumber(x);
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  return x;
}

// The 32-bit items of a window property (Xlib hands them over as longs).
std::vector<unsigned long> property(Display* x, ::Window window, const char* name, Atom type) {
  Atom atom = XInternAtom(x, name, False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(x, window, atom, 0, 65536, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

std::optional<int> pid_of(Display* x, ::Window window) {
  auto pid = property(x, window, "_NET_WM_PID", XA_CARDINAL);
  if (pid.empty()) return std::nullopt;
  return static_cast<int>(pid[0]);
}

}  // namespace

std::optional<unsigned long> active_window() {
  Display* x = x_display();
  if (!x) return std::nullopt;
  auto active = property(x, DefaultRootWindow(x), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (active.empty() || active[0] == None) return std::nullopt;
  return active[0];
}

std::optional<FrontWindow> active_client() {
  Display* x = x_display();
  if (!x) return std::nullopt;
  auto active = active_window();
  if (!active) return std::nullopt;
  // The active window may be gone by the time we ask about it.
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  auto pid = pid_of(x, static_cast<::Window>(*active));
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  if (!pid) return std::nullopt;
  return FrontWindow{*pid, static_cast<WindowHandle>(*active)};
}

Result activate_client(int pid, WindowHandle window) {
  Display* x = x_display();
  if (!x) return std::unexpected("no X display");
  ::Window root = DefaultRootWindow(x);
  // The window itself while the window manager still manages it for that process (an id can be
  // reused by another client once its window is gone); else the process's window nearest the
  // front: the stacking list runs from bottom to top.
  ::Window target = None;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  auto clients = property(x, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (clients.empty()) clients = property(x, root, "_NET_CLIENT_LIST", XA_WINDOW);
  for (unsigned long w : clients) {
    if (pid_of(x, static_cast<::Window>(w)) != pid) continue;
    if (window != 0 && w == window) {
      target = static_cast<::Window>(w);
      break;
    }
    target = static_cast<::Window>(w);
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  if (target == None) return std::unexpected("no window of process " + std::to_string(pid));

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source indication: a pager, which window managers obey
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = 0;
  XSendEvent(x, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x);
  return {};
}

}  // namespace pellum::desktop::gtk
