// The whole product on one machine, as `scripts/run --with-backend` runs it: the real shell, the
// stand-in agent it starts, the stand-in backend named by VARDIN_BACKEND_BASE_URL alone, a
// notification server and a tray host of the test's own on its session bus, and a default web
// browser of its own (a desktop entry for http and https in the session's data directory) that
// signs in on the landing site. A person's afternoon, step by step: sign in from the page, the
// device joins the backend, the backend runs a tool on the agent, two scheduled tasks finish and
// are notified, and Quit in the tray ends everything the shell started. A failure names its step.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/account.h"
#include "fixtures/files.h"
#include "fixtures/listening_child.h"
#include "fixtures/loopback_fetch.h"
#include "fixtures/process.h"
#include "fixtures/shell_env.h"
#include "gui/notification_server.h"
#include "gui/shell_windows.h"
#include "gui/status_notifier.h"
#include "managed_auth/sign_in_callback.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;
using nlohmann::json;

constexpr const char* kToken = "e2e-session-token";
constexpr const char* kEmail = "ada@example.com";


// ---- the desktop's default browser --------------------------------------------------------

// Makes the test's browser the session's handler of http and https links, as a desktop would
// after the user chose it: its desktop entry under XDG_DATA_HOME and the choice in mimeapps.list.
void install_default_browser(const fsys::path& log) {
  const fsys::path data = std::getenv("XDG_DATA_HOME");
  const fsys::path config = std::getenv("XDG_CONFIG_HOME");
  test::write_text(data / "applications" / "pellum-test-browser.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test browser\n"
                   "Exec=\"" PELLUM_TEST_BROWSER "\" \"" + log.string() + "\" " + kEmail + " %u\n"
                   "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
  const std::string choice = "[Default Applications]\nx-scheme-handler/http=pellum-test-browser.desktop\n"
                             "x-scheme-handler/https=pellum-test-browser.desktop\n";
  test::write_text(config / "mimeapps.list", choice);
  test::write_text(data / "applications" / "mimeapps.list", choice);
}

// ---- processes ----------------------------------------------------------------------------

// Whether the process exists and is not a zombie.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// ---- the test -----------------------------------------------------------------------------

class ShellWithBackend : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("PELLUM_TEST_TMP")) << "run under tests/gui/isolated";
    ASSERT_TRUE(notifications.owns_name()) << "cannot own " << test::NotificationServer::NAME;
    ASSERT_TRUE(tray.owns_name()) << "cannot own " << test::WATCHER_NAME;
    ASSERT_TRUE(test::eventually([] { return !test::port_accepts(8767); }, 10s)) << "port 8767 is busy";
    ASSERT_NE(backend.port, 0) << backend.process->output();
    browser_log = fsys::path(std::getenv("PELLUM_TEST_TMP")) / "browser.log";
    install_default_browser(browser_log);
  }

  void TearDown() override {
    if (shell && shell->running()) {
      shell->signal(SIGTERM);
      shell->wait_exit(30s);
    }
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(backend.port); }
  fsys::path data_dir() const { return fsys::path(std::getenv("XDG_DATA_HOME")) / "app.vardin.desktop"; }

  test::FetchReply control(const std::string& method, const std::string& target, const std::string& body = "") {
    return test::fetch(backend.port, test::FetchRequest{.method = method, .target = target, .body = body});
  }

  json tasks() { return control("GET", "/control/tasks").json()["tasks"]; }

  void start_shell() {
    shell = std::make_unique<test::Process>(test::ProcessOptions{
        std::string(PELLUM_BINARY_DIR) + "/pellum", {},
        {{"VARDIN_BACKEND_BASE_URL", base()}, {"no_proxy", "127.0.0.1,localhost"}, {"PELLUM_WEB_CONSOLE", "1"}},
        {"VARDIN_AGENTD_BIN", "VARDIN_LANDING_BASE_URL", "VARDIN_SCHEDULER_URL", "VARDIN_STANDIN_FLAVOR"},
        {}});
  }

  // The person's click on "Sign in", the first control of the page: into the page, then Tab and
  // Return, as with a keyboard.
  void press_sign_in(unsigned long window) {
    const std::string id = std::to_string(window);
    for (std::vector<std::string> command : {std::vector<std::string>{"windowactivate", "--sync", id},
                                              {"mousemove", "--window", id, "40", "30"},
                                              {"click", "1"},
                                              {"key", "Tab"},
                                              {"key", "Return"}}) {
      test::Process xdotool({"/usr/bin/xdotool", command, {}, {}, {}});
      ASSERT_EQ(xdotool.wait_exit(10s), 0) << "xdotool " << command[0] << ": " << xdotool.output();
    }
  }

  test::NotificationServer notifications;
  test::IndicatorWatcher tray;
  test::ListeningChild backend = test::start_standin_backend(kToken);
  fsys::path browser_log;
  std::unique_ptr<test::Process> shell;
};

TEST_F(ShellWithBackend, SignInRelayToolCallTaskNotificationsAndQuitFromTheTray) {
  // Two tasks the backend runs all along; the shell has to see them running before they finish.
  for (const char* task : {R"({"name":"Nightly digest","status":"running"})",
                           R"({"name":"Weekly backup","status":"running"})"}) {
    ASSERT_EQ(control("POST", "/control/tasks", task).status, 200);
  }

  std::vector<unsigned long> windows;
  {
    SCOPED_TRACE("step: the shell starts with its page, its agent and its tray item");
    start_shell();
    ASSERT_TRUE(test::eventually([&] {
      windows = test::visible_windows(shell->pid());
      return (windows.size() == 1 && shell->output().contains("pellum: wait_shell_ready -> ")) || !shell->running();
    }, 60s)) << shell->output();
    ASSERT_EQ(windows.size(), 1u) << shell->output();
    ASSERT_TRUE(test::eventually([&] { return !tray.items().empty(); }, 30s)) << shell->output();
    ASSERT_TRUE(test::port_accepts(8767));
  }

  {
    SCOPED_TRACE("step: sign in from the page through the browser");
    press_sign_in(windows[0]);
    ASSERT_TRUE(test::eventually([&] { return shell->output().contains("pellum: open_external -> "); }, 20s))
        << "the page did not start the sign-in\n" << shell->output();
    ASSERT_TRUE(test::eventually([&] {
      const std::string log = test::read_text(browser_log);
      return log.contains("callback answered") || log.contains("failed: ");
    }, 30s)) << "the browser was never opened or never finished\n" << test::read_text(browser_log);
    const std::string log = test::read_text(browser_log);
    EXPECT_TRUE(log.starts_with("opened " + base() + "/landing/signin.html?callback=http%3A%2F%2F127.0.0.1%3A")) << log;
    ASSERT_NE(log.find("callback answered HTTP 200: " + std::string(SIGNED_IN_PAGE) + "\n"), std::string::npos) << log;
    EXPECT_EQ(test::read_text(data_dir() / "account.json"), account_file_text(kEmail, kToken));
  }

  std::string device_id;
  {
    SCOPED_TRACE("step: the relay connects with the new session");
    json devices;
    ASSERT_TRUE(test::eventually([&] {
      devices = control("GET", "/control/devices").json();
      return devices.size() == 1;
    }, 20s)) << devices.dump() << "\n" << shell->output();
    device_id = test::read_text(data_dir() / "device_id.txt");
    EXPECT_EQ(devices[0]["device_id"], device_id);
    // The backend lists the device once the upgrade arrives; the shell says so once it has the answer.
    EXPECT_TRUE(test::eventually(
        [&] { return shell->output().contains("[device_relay] connected device=" + device_id); }, 20s))
        << shell->output();
  }

  {
    SCOPED_TRACE("step: a tool call sent through the backend runs on the agent");
    auto reply = control("POST", "/control/tool_execute?device_id=" + device_id,
                         R"({"request_id":"e2e-1","call_id":"call-1","name":"echo",)"
                         R"("arguments":{"text":"h\u00e9llo"},"session_id":"s-1","cwd":"/work"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body,
              "{\"call_id\":\"call-1\",\"content\":\"{\\\"text\\\":\\\"h\u00e9llo\\\"}\",\"is_error\":false,"
              "\"metadata\":{\"arguments\":{\"text\":\"h\u00e9llo\"},\"cwd\":\"/work\",\"has_gateway_header\":true,"
              "\"has_session_header\":true,\"session_id\":\"s-1\"},\"name\":\"echo\",\"request_id\":\"e2e-1\","
              "\"type\":\"tool_result\"}");
    const fsys::path agent_log = fsys::path(std::getenv("XDG_STATE_HOME")) / "app.vardin.desktop" / "agentd.log";
    EXPECT_TRUE(test::read_text(agent_log).contains("tool call echo")) << test::read_text(agent_log);
  }

  {
    SCOPED_TRACE("step: two scheduled tasks finish and are notified");
    // The poller reads every 45 s; both tasks must have been read as running first.
    ASSERT_TRUE(test::eventually([&] {
      json all = tasks();
      return all.size() == 2 && all[0]["status_reads"] >= 1 && all[1]["status_reads"] >= 1;
    }, 90s)) << tasks().dump();
    ASSERT_TRUE(notifications.shown().empty()) << "a running task was notified";
    ASSERT_EQ(control("POST", "/control/tasks/Nightly%20digest/finish").status, 200);
    ASSERT_EQ(control("POST", "/control/tasks/Weekly%20backup/finish", R"({"status":"error","error":"disk full"})").status,
              200);
    ASSERT_TRUE(test::eventually([&] { return notifications.shown().size() >= 2; }, 90s)) << tasks().dump();
    auto shown = notifications.shown();
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& one : shown) seen.emplace(one.summary, one.body);
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(seen, (std::set<std::pair<std::string, std::string>>{{"Nightly digest", "Completed successfully"},
                                                             {"Weekly backup", "Failed: disk full"}}));
  }

  {
    SCOPED_TRACE("step: Quit in the tray ends the shell and everything it started");
    const auto items = tray.items();
    ASSERT_EQ(items.size(), 1u);
    test::Reply menu_path;
    test::item_property(menu_path, items[0], "Menu");
    ASSERT_TRUE(menu_path.value) << menu_path.error;
    const std::string menu = g_variant_get_string(menu_path.value, nullptr);
    test::Reply layout;
    test::call(layout, items[0], menu, "com.canonical.dbusmenu", "GetLayout",
               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    ASSERT_TRUE(layout.value) << layout.error;
    std::optional<int> quit;
    for (const auto& entry : test::top_level(layout.value))
      if (entry.label == "Quit") quit = entry.id;
    ASSERT_TRUE(quit);

    const auto children = test::descendants(shell->pid());
    ASSERT_FALSE(children.empty());
    test::Reply clicked;
    test::call(clicked, items[0], menu, "com.canonical.dbusmenu", "Event",
               g_variant_new("(isvu)", *quit, "clicked", g_variant_new_int32(0), static_cast<guint32>(std::time(nullptr))),
               "()");
    ASSERT_TRUE(clicked.value) << clicked.error;
    EXPECT_EQ(shell->wait_exit(30s), 0) << shell->output();
    for (const auto& [pid, name] : children) {
      EXPECT_TRUE(test::eventually([pid] { return !alive(pid); }, 10s)) << name << " (" << pid << ") outlived the shell";
    }
    EXPECT_FALSE(test::port_accepts(8767));
    EXPECT_TRUE(test::eventually([&] { return control("GET", "/control/devices").json().empty(); }, 10s))
        << "the device is still connected";
  }
}

}  // namespace
}  // namespace pellum
