// The real shell's tray menu driven the way a desktop's indicator host drives it: the test owns
// the status-notifier watcher on its session bus before the shell starts, so the shell publishes
// an indicator item; the test then reads the item's menu over D-Bus and clicks Open and Quit with
// menu events.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "fixtures/files.h"
#include "fixtures/process.h"
#include "fixtures/shell_env.h"
#include "gui/shell_windows.h"
#include "gui/status_notifier.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;
using test::call;
using test::IndicatorWatcher;
using test::Item;
using test::item_property;
using test::MenuEntry;
using test::Reply;
using test::string_property;
using test::top_level;
using test::WATCHER_NAME;

// ---- the shell's page ---------------------------------------------------------------------

// How often the page logged the answer to a command.
std::size_t answers(const std::string& output, const std::string& command) {
  const std::regex answered("pellum: " + command + " -> ");
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(output.begin(), output.end(), answered), std::sregex_iterator()));
}

// Each load of the main page asks for the shell's readiness once.
std::size_t page_loads(const std::string& output) { return answers(output, "wait_shell_ready"); }

// The page asks for the session again whenever its window gains focus.
std::size_t session_checks(const std::string& output) { return answers(output, "get_managed_session_token"); }

class TrayMenu : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("PELLUM_TEST_TMP")) << "run under tests/gui/isolated";
    ASSERT_TRUE(watcher.owns_name()) << "cannot own " << WATCHER_NAME;
    ASSERT_TRUE(test::eventually([] { return !test::port_accepts(8767); }, 10s)) << "port 8767 is busy";
    shell = std::make_unique<test::Process>(test::ProcessOptions{
        std::string(PELLUM_BINARY_DIR) + "/pellum", {},
        {{"no_proxy", "127.0.0.1,localhost"}, {"PELLUM_WEB_CONSOLE", "1"}}, {"VARDIN_AGENTD_BIN"}, {}});
    ASSERT_TRUE(test::eventually([&] { return !watcher.items().empty() || !shell->running(); }, 30s));
    ASSERT_EQ(watcher.items().size(), 1u) << shell->output();
    item = watcher.items().front();

    Reply menu_path;
    item_property(menu_path, item, "Menu");
    ASSERT_TRUE(menu_path.value && g_variant_is_of_type(menu_path.value, G_VARIANT_TYPE_OBJECT_PATH))
        << "no Menu property: " << menu_path.error;
    menu = g_variant_get_string(menu_path.value, nullptr);
    Reply layout;
    call(layout, item, menu, "com.canonical.dbusmenu", "GetLayout",
         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    ASSERT_TRUE(layout.value) << "no menu layout at " << menu << ": " << layout.error;
    entries = top_level(layout.value);
  }

  // A shell killed outright would leave its agent behind on the port for the next test.
  void TearDown() override {
    if (shell && shell->running()) {
      shell->signal(SIGTERM);
      shell->wait_exit(30s);
    }
  }

  std::optional<int> id_of(const std::string& label) const {
    for (const auto& entry : entries)
      if (entry.label == label) return entry.id;
    return std::nullopt;
  }

  void click(int id) {
    Reply reply;
    call(reply, item, menu, "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), static_cast<guint32>(std::time(nullptr))),
         "()");
    ASSERT_TRUE(reply.value) << reply.error;
  }

  // The agent the shell started, from its line in agentd.log.
  pid_t agent_pid() {
    const fsys::path log = fsys::path(std::getenv("XDG_STATE_HOME")) / "app.vardin.desktop" / "agentd.log";
    std::smatch match;
    std::string text;
    test::eventually([&] {
      text = test::read_text(log);
      return std::regex_search(text, match, std::regex(R"(spawned \S+vardin-agentd \(pid=(\d+)\))"));
    }, 10s);
    return match.empty() ? -1 : std::stoi(match[1]);
  }

  IndicatorWatcher watcher;
  std::unique_ptr<test::Process> shell;
  Item item;
  std::string menu;
  std::vector<MenuEntry> entries;
};

TEST_F(TrayMenu, TheIndicatorOffersOpenThenQuitEnabledUnderTheTitlePellum) {
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "Open");
  EXPECT_EQ(entries[1].label, "Quit");
  for (const auto& entry : entries) {
    EXPECT_TRUE(entry.enabled) << entry.label;
    EXPECT_TRUE(entry.visible) << entry.label;
    EXPECT_TRUE(entry.type.empty() || entry.type == "standard") << entry.label << ": " << entry.type;
  }
  // An indicator item has no ToolTip property; hosts show its title in that place.
  EXPECT_EQ(string_property(item, "Title"), "Pellum");
}

TEST_F(TrayMenu, OpenShowsTheHiddenWindowWithItsPageAndQuitEndsTheShellWithZero) {
  const auto open = id_of("Open");
  const auto quit = id_of("Quit");
  ASSERT_TRUE(open && quit);
  std::vector<unsigned long> windows;
  ASSERT_TRUE(test::eventually([&] {
    windows = test::visible_windows(shell->pid());
    return windows.size() == 1 && page_loads(shell->output()) == 1;
  }, 30s)) << windows.size() << " visible windows\n" << shell->output();
  const pid_t agent = agent_pid();
  ASSERT_GT(agent, 0);

  test::request_close(windows[0]);
  ASSERT_TRUE(test::eventually([&] { return test::visible_windows(shell->pid()).empty(); }, 10s));
  const std::size_t checks_before = session_checks(shell->output());
  click(*open);
  EXPECT_TRUE(test::eventually([&] { return test::visible_windows(shell->pid()) == windows; }, 10s));
  // The focus that Open gives reaches the page that was there all along.
  EXPECT_TRUE(test::eventually([&] { return session_checks(shell->output()) > checks_before; }, 10s))
      << shell->output();
  EXPECT_EQ(page_loads(shell->output()), 1u);

  click(*quit);
  EXPECT_EQ(shell->wait_exit(30s), 0) << shell->output();
  EXPECT_FALSE(test::port_accepts(8767));
  EXPECT_TRUE(::kill(agent, 0) != 0 && errno == ESRCH);
  EXPECT_TRUE(test::eventually([&] { return watcher.ever_unregistered(item.key()); }, 10s));
  EXPECT_EQ(page_loads(shell->output()), 1u) << shell->output();
}

}  // namespace
}  // namespace pellum
