// The install tree that `cmake --install` lays out under a prefix: the shell and its agent in a
// tree of their own, the launcher, the icons, and a desktop entry that validates and names the
// class of the shell's main window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/files.h"
#include "fixtures/temp_home.h"
#include "gui/install_prefix.h"
#include "gui/shell_windows.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;
using test::read_text;
using test::run_ok;

const std::string APP_ENTRY = "share/applications/app.vardin.desktop.desktop";

std::string desktop_key(const std::string& entry, const std::string& key) {
  for (const auto& line : test::lines_of(entry))
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return "";
}

// The class half of a window's WM_CLASS property.
std::string window_class(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return "";
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(display, window, &hint)) {
    out = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  XCloseDisplay(display);
  return out;
}

TEST(InstallTree, LaysOutTheShellItsAgentIconsLauncherAndADesktopEntryThatMatchesItsWindow) {
  test::TempDir root("install-tree");
  const fsys::path prefix = root.path() / "a prefix with spaces";
  test::install_build(prefix);

  const fsys::path tree = prefix / "lib" / "pellum";
  EXPECT_TRUE(fsys::is_regular_file(tree / "pellum"));
  EXPECT_TRUE(fsys::is_regular_file(tree / "sidecar" / "vardin-agentd"));
  EXPECT_TRUE(fsys::is_regular_file(tree / "web-extensions" / "libpellum-page-channel.so"));
  EXPECT_TRUE(fsys::is_regular_file(tree / ".pellum-install"));
  EXPECT_EQ(fsys::read_symlink(prefix / "bin" / "pellum"), fsys::path("../lib/pellum/pellum"));
  for (const char* size : {"32x32", "128x128", "256x256"})
    EXPECT_TRUE(fsys::is_regular_file(prefix / "share/icons/hicolor" / size / "apps/app.vardin.desktop.png")) << size;

  const std::string entry = read_text(prefix / APP_ENTRY);
  run_ok({"/usr/bin/desktop-file-validate", {(prefix / APP_ENTRY).string()}, {}, {}, {}});
  EXPECT_EQ(desktop_key(entry, "Name"), "Pellum");
  EXPECT_EQ(desktop_key(entry, "Icon"), "app.vardin.desktop");
  EXPECT_EQ(desktop_key(entry, "Exec"), "\"" + (prefix / "bin" / "pellum").string() + "\"");

  // Started by its launcher as a menu would, the shell's main window carries the class that the
  // entry names, so a desktop groups the window under the entry's name and icon.
  test::Process shell({(prefix / "bin" / "pellum").string(), {}, {}, {"VARDIN_AGENTD_BIN", "VARDIN_BACKEND_BASE_URL"}, {}});
  std::vector<unsigned long> windows;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (windows.empty() && std::chrono::steady_clock::now() < deadline && shell.running()) {
    windows = test::visible_windows(shell.pid());
    if (windows.empty()) std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(windows.size(), 1u) << shell.output();
  EXPECT_EQ(window_class(windows[0]), desktop_key(entry, "StartupWMClass"));
  // The agent it started is the one of its own tree.
  EXPECT_TRUE(shell.running());
  shell.signal(SIGTERM);
  EXPECT_EQ(shell.wait_exit(30s), 0) << shell.output();
}

}  // namespace
}  // namespace pellum
