// The relay task on the headless application: it connects with the session token and a stable
// device identifier, and comes back after every end of a session.
#include <gtest/gtest.h>

#include <fstream>

#include "core/account.h"
#include "core/shell_state.h"
#include "desktop/headless/headless_app.h"
#include "device_relay/relay_task.h"
#include "fixtures/deadline.h"
#include "fixtures/headless_config.h"
#include "fixtures/log_lines.h"
#include "fixtures/ws_server.h"

namespace pellum::device_relay {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;
using test::kDeadline;

// The task never ends, so each test gets an application that lives on with it.
struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/pellum-relay-task-XXXXXX";
    home = mkdtemp(pattern);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    app->manage(state);
  }
  fsys::path data_dir() const { return home / "data" / "app.vardin.desktop"; }

  fsys::path home;
  std::shared_ptr<ShellState> state = std::make_shared<ShellState>();
  desktop::headless::HeadlessApp* app = new desktop::headless::HeadlessApp(test::app_config(), desktop::Handlers{});
  test::LogLines* log = new test::LogLines;
};

RelaySettings quick_settings(test::LogLines& log) {
  RelaySettings settings;
  settings.retry_delay = 50ms;
  settings.ping_interval = 200ms;
  settings.log = log.sink();
  return settings;
}

TEST(RelayTask, ReconnectsWithTheSameIdentifierAfterEverySessionEnd) {
  // Outlives the test with the task; held by a static so that it stays reachable, not lost.
  static test::WsServer* const scheduler = new test::WsServer;
  Fixture fixture;
  fixture.state->dev = true;  // the development token is the session
  setenv("VARDIN_SCHEDULER_URL", scheduler->base_url().c_str(), 1);
  runtime::spawn(device_relay_task(*fixture.app, quick_settings(*fixture.log)), "test relay task");

  auto first = scheduler->wait_for_connection(0, kDeadline);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->headers["authorization"], "Bearer " + std::string(LOCAL_DEV_SESSION_TOKEN));
  std::ifstream in(fixture.data_dir() / "device_id.txt");
  std::string id((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(first->target, "/v1/devices/relay?device_id=" + id);

  scheduler->send_close(0);  // a close frame
  auto second = scheduler->wait_for_connection(1, kDeadline);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->target, first->target);
  scheduler->drop(1);  // an end of stream
  ASSERT_TRUE(scheduler->wait_for_connection(2, kDeadline));
  EXPECT_TRUE(fixture.log->wait_for("[device_relay] disconnected", kDeadline, 2));
  EXPECT_TRUE(fixture.log->wait_for("[device_relay] connected device=" + id, kDeadline, 3));

  // Signed out: the task waits without connecting again.
  fixture.state->dev = false;
  scheduler->drop(2);
  EXPECT_TRUE(fixture.log->wait_for("[device_relay] disconnected", kDeadline, 3));
  unsetenv("VARDIN_SCHEDULER_URL");
}

}  // namespace
}  // namespace pellum::device_relay
