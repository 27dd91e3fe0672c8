// A small X client for GUI tests: one process with two top-level windows, as a terminal or an
// editor with two windows open would be. The second one is kept above the first (as a pinned
// window would be), so the window nearest the front of the process is not always the active one.
// Prints "<first id> <second id>" once both are mapped, then serves events until it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>

namespace {

Window make_window(Display* display, const char* title, int x, bool above) {
  const int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, 100, 320, 200, 0,
                                      BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, window, title);
  long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  if (above) {
    Atom state = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&state), 1);
  }
  Atom close = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &close, 1);
  XSelectInput(display, window, StructureNotifyMask | FocusChangeMask);
  XMapWindow(display, window);
  return window;
}

void wait_mapped(Display* display, Window window) {
  for (XEvent event;;) {
    XWindowEvent(display, window, StructureNotifyMask, &event);
    if (event.type == MapNotify) return;
  }
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  Window first = make_window(display, "first window", 100, false);
  wait_mapped(display, first);
  Window second = make_window(display, "second window", 500, true);
  wait_mapped(display, second);
  std::printf("%lu %lu\n", first, second);
  std::fflush(stdout);
  for (XEvent event;;) XNextEvent(display, &event);
}
