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

std::optional<int> active_window_pid() {
  Display* x = x_display();
  if (!x) return std::nullopt;
  auto active = property(x, DefaultRootWindow(x), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (active.empty() || active[0] == None) return std::nullopt;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  auto pid = pid_of(x, static_cast<::Window>(active[0]));
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return pid;
}

Result activate_pid(int pid) {
  Display* x = x_display();
  if (!x) return std::unexpected("no X display");
  ::Window root = DefaultRootWindow(x);
  // _NET_CLIENT_LIST is in mapping order: the last match is the most recently mapped window.
  ::Window target = None;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  for (unsigned long w : property(x, root, "_NET_CLIENT_LIST", XA_WINDOW))
    if (pid_of(x, static_cast<::Window>(w)) == pid) target = static_cast<::Window>(w);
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
