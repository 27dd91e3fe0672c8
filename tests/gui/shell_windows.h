// The shell's top-level windows as a window manager sees them: which are mapped for a process,
// and the close request a window manager's close button sends.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cctype>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/process.h"

namespace pellum::test {

// The visible top-level windows of a process, as xdotool finds them.
inline std::vector<unsigned long> visible_windows(pid_t pid) {
  using namespace std::chrono_literals;
  Process search({"/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)}, {}, {}, {}});
  search.wait_exit(10s);
  std::vector<unsigned long> ids;
  std::istringstream lines(search.output());
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) ids.push_back(std::stoul(line));
  return ids;
}

// What a window manager's close button does: a WM_DELETE_WINDOW message to the client.
inline void request_close(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

}  // namespace pellum::test
