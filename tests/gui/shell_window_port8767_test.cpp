// The real shell under its own display: closing the main window hides it while the shell keeps
// running, and a termination request ends it with status 0 after its agent child is gone. (The
// tray menu is driven over D-Bus in tray_menu_port8767_test.cpp.)
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "fixtures/process.h"
#include "fixtures/files.h"
#include "fixtures/shell_env.h"
#include "gui/shell_windows.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

using test::read_text;

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// True when the window still exists but is not mapped: hidden, not destroyed.
bool exists_unmapped(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  auto previous = XSetErrorHandler(ignore_x_errors);
  XWindowAttributes attributes{};
  const bool exists = XGetWindowAttributes(display, window, &attributes) != 0;
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return exists && attributes.map_state == IsUnmapped;
}

class ShellWindowClosing : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("PELLUM_TEST_TMP")) << "run under tests/gui/isolated";
    ASSERT_TRUE(test::eventually([] { return !test::port_accepts(8767); }, 10s)) << "port 8767 is busy";
    shell = std::make_unique<test::Process>(test::ProcessOptions{
        std::string(PELLUM_BINARY_DIR) + "/pellum", {}, {{"no_proxy", "127.0.0.1,localhost"}},
        {"VARDIN_AGENTD_BIN"}, {}});
    ASSERT_TRUE(shell->wait_for_port(8767, 30s)) << shell->output();
    ASSERT_TRUE(test::eventually([&] { return !test::visible_windows(shell->pid()).empty(); }, 30s)) << shell->output();
  }

  // A shell killed outright would leave its agent behind on the port for the next test.
  void TearDown() override {
    if (shell && shell->running()) {
      shell->signal(SIGTERM);
      shell->wait_exit(30s);
    }
  }

  // The agent the shell started, from its line in agentd.log.
  pid_t agent_pid() {
    const fsys::path log = fsys::path(std::getenv("XDG_STATE_HOME")) / "app.vardin.desktop" / "agentd.log";
    std::smatch match;
    std::string text;
    test::eventually([&] {
      text = read_text(log);
      return std::regex_search(text, match, std::regex(R"(spawned \S+vardin-agentd \(pid=(\d+)\))"));
    }, 10s);
    return match.empty() ? -1 : std::stoi(match[1]);
  }

  std::unique_ptr<test::Process> shell;
};

TEST_F(ShellWindowClosing, ClosingTheMainWindowHidesItAndTheShellKeepsRunning) {
  // The window manager may still be placing the window: wait until exactly one is mapped.
  std::vector<unsigned long> windows;
  ASSERT_TRUE(test::eventually([&] {
    windows = test::visible_windows(shell->pid());
    return windows.size() == 1;
  }, 30s)) << windows.size() << " visible windows";
  test::request_close(windows[0]);
  EXPECT_TRUE(test::eventually([&] { return test::visible_windows(shell->pid()).empty(); }, 10s));
  EXPECT_TRUE(exists_unmapped(windows[0]));
  EXPECT_TRUE(shell->running());
  EXPECT_TRUE(test::port_accepts(8767));
}

TEST_F(ShellWindowClosing, ATerminationRequestEndsWithZeroAfterTheAgentIsGone) {
  const pid_t agent = agent_pid();
  ASSERT_GT(agent, 0);
  shell->signal(SIGTERM);
  EXPECT_EQ(shell->wait_exit(30s), 0) << shell->output();
  EXPECT_FALSE(test::port_accepts(8767));
  EXPECT_TRUE(::kill(agent, 0) != 0 && errno == ESRCH);
}

}  // namespace
}  // namespace pellum
