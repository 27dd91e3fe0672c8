// The scheduled-task poller against a loopback scheduler: a task seen running and then finished
// gives one notification and one event, never again; what each finish says; the bearer token;
// replies that are errors or not records.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "core/account.h"
#include "core/shell_state.h"
#include "desktop/headless/headless_app.h"
#include "fixtures/headless_config.h"
#include "fixtures/http_server.h"
#include "fixtures/temp_home.h"
#include "notify_poller/notified_task_store.h"
#include "notify_poller/scheduled_tasks.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using test::HttpResponse;

// A scheduler whose list and run-status bodies a test sets between cycles.
class Scheduler {
 public:
  // Registers the list route once; its handler copies list_ under the mutex at request time, so a
  // test can swap the reply between cycles while the server's thread answers.
  Scheduler() {
    server_.route("GET", "/scheduler/scheduled-tasks", [this](const test::HttpRequest&) {
      std::lock_guard l(mutex_);
      return list_;
    });
  }
  // Replaces the reply to every later list request; the status code defaults to 200.
  void list(std::string body, int status = 200) {
    std::lock_guard l(mutex_);
    list_ = HttpResponse::json(std::move(body), status);
  }
  // The name must already be percent-encoded as it appears in the request target, e.g.
  // "Daily%20report" for a task named "Daily report".
  void status(const std::string& encoded_name, std::string body, int code = 200) {
    std::lock_guard l(mutex_);
    bool known = statuses_.contains(encoded_name);
    statuses_[encoded_name] = HttpResponse::json(std::move(body), code);
    // A name seen before already has a route that reads statuses_ at request time, so replacing
    // the map entry is enough.
    if (known) return;
    server_.route("GET", "/scheduler/scheduled-tasks/" + encoded_name + "/run-status",
                  [this, encoded_name](const test::HttpRequest&) {
                    std::lock_guard l(mutex_);
                    // The entry always exists, because it is stored before its route is
                    // registered.
                    return statuses_.at(encoded_name);
                  });
  }
  std::string base_url() const { return server_.base_url(); }
  std::vector<test::HttpRequest> requests() const { return server_.requests(); }

 private:
  test::HttpServer server_;
  std::mutex mutex_;
  // Until a test calls list(), the list reply is an empty object with no tasks key.
  HttpResponse list_ = HttpResponse::json("{}");
  std::map<std::string, HttpResponse> statuses_;
};

class TaskPollerTest : public testing::Test {
 protected:
  // The store keeps what the poller has already seen and reported; the backend setting is a
  // callable returning the loopback scheduler's address.
  void SetUp() override {
    app_.manage(std::make_shared<ShellState>());
    app_.manage(std::make_shared<NotifiedTaskStore>());
    settings_.backend_base_url = [this] { return std::optional(scheduler_.base_url()); };
  }

  // Runs one poll to completion on the fixture's app, so the assertions after it see all of its
  // effects.
  void cycle() { runtime::block_on(poll_scheduled_tasks_once(app_, client_, settings_)); }

  // Members are constructed in declaration order, so the temporary home with its data directory
  // exists before the app is built.
  test::TempHome home_{"tasks", {{"XDG_DATA_HOME", "data"}}};
  Scheduler scheduler_;
  desktop::headless::HeadlessApp app_{test::app_config(), {}};
  http::Client client_;
  TaskPollerSettings settings_;
};

// First cycle records "running" and reports nothing; second sees "completed" and reports; third
// sees the same "completed" and must stay silent.
TEST_F(TaskPollerTest, RunningThenFinishedIsReportedOnce) {
  scheduler_.list(R"({"tasks":[{"name":"Daily report"}]})");
  scheduler_.status("Daily%20report", R"({"status":"running"})");
  cycle();
  EXPECT_TRUE(app_.notifications().empty());
  scheduler_.status("Daily%20report", R"({"status":"completed"})");
  cycle();
  // A repeat read of a finished status must not produce a second notification or event.
  cycle();

  ASSERT_EQ(app_.notifications().size(), 1u);
  EXPECT_EQ(app_.notifications()[0].title, "Daily report");
  EXPECT_EQ(app_.notifications()[0].body, "Completed successfully");
  auto events = app_.emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "scheduled-task-completed");
  // The payload's keys come out in sorted order; "error" is null when the scheduler sent no error
  // text.
  EXPECT_EQ(events[0].payload.dump(), R"({"error":null,"name":"Daily report","status":"completed"})");
}

// Each case reads the status twice; a finish is reported only when the first read was "running",
// and any other second status, even "Running" or an empty object, counts as completed unless it is
// "error".
TEST_F(TaskPollerTest, WhatAFinishSays) {
  struct Case {
    const char* name;
    std::string first;
    std::string then;
    std::optional<std::string> body;  // none: nothing reported
    std::string payload;
  };
  const Case cases[] = {
      {"first read finished", R"({"status":"error"})", R"({"status":"completed"})", std::nullopt, ""},
      {"error without text", R"({"status":"running"})", R"({"status":"error"})", "Failed: unknown error",
       R"({"error":null,"name":"t","status":"failed"})"},
      {"error with text", R"({"status":"running"})", R"({"status":"error","error":"disk full"})",
       "Failed: disk full", R"({"error":"disk full","name":"t","status":"failed"})"},
      {"empty error text", R"({"status":"running"})", R"({"status":"error","error":""})", "Failed: ",
       R"({"error":"","name":"t","status":"failed"})"},
      {"completed with error text", R"({"status":"running"})", R"({"status":"completed","error":"note"})",
       "Completed successfully", R"({"error":"note","name":"t","status":"completed"})"},
      {"other letter case", R"({"status":"running"})", R"({"status":"Running"})", "Completed successfully",
       R"({"error":null,"name":"t","status":"completed"})"},
      {"empty object is finished", R"({"status":"running"})", "{}", "Completed successfully",
       R"({"error":null,"name":"t","status":"completed"})"},
  };
  // The scheduler_ is shared across cases; each status() call for "t" replaces the previous case's
  // reply on the same route.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app and store per case, so "t" starts unseen and no earlier report suppresses this
    // one.
    desktop::headless::HeadlessApp app(test::app_config(), {});
    app.manage(std::make_shared<NotifiedTaskStore>());
    // The task is given as a one-element array rather than an object with a name key.
    scheduler_.list(R"({"tasks":[["t"]]})");
    scheduler_.status("t", c.first);
    runtime::block_on(poll_scheduled_tasks_once(app, client_, settings_));
    scheduler_.status("t", c.then);
    runtime::block_on(poll_scheduled_tasks_once(app, client_, settings_));
    if (!c.body) {
      EXPECT_TRUE(app.notifications().empty());
      EXPECT_TRUE(app.emitted().empty());
      continue;
    }
    ASSERT_EQ(app.notifications().size(), 1u);
    EXPECT_EQ(app.notifications()[0].body, *c.body);
    ASSERT_EQ(app.emitted().size(), 1u);
    EXPECT_EQ(app.emitted()[0].payload.dump(), c.payload);
  }
}

// Of the two listed tasks only the enabled one gets a run-status read, so the scheduler sees
// exactly two requests: the list, then one status.
TEST_F(TaskPollerTest, RequestsCarryTheTokenAndEncodedNamesOfEnabledTasks) {
  save_account(app_, "a@b.c", "tok");
  scheduler_.list(R"({"tasks":[{"name":"a/b \u00e9"},{"name":"off","enabled":false}]})");
  // The slash, the space and the two UTF-8 bytes of the accented letter are all percent-encoded.
  scheduler_.status("a%2Fb%20%C3%A9", R"({"status":"running"})");
  cycle();
  auto requests = scheduler_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/scheduler/scheduled-tasks/a%2Fb%20%C3%A9/run-status");
  for (const auto& r : requests) EXPECT_EQ(r.header("authorization"), "Bearer tok");

  // Removing the data directory deletes the saved account, so the next cycle has no token to send.
  fsys::remove_all(home_ / "data");
  cycle();
  EXPECT_EQ(scheduler_.requests().back().header("authorization"), std::nullopt) << "no session, no header";
}

// Each case first records "t" as running, then breaks one reply; the broken cycle must report
// nothing, and a later good cycle must still report the finish exactly once.
TEST_F(TaskPollerTest, ErrorAndGarbageReplies) {
  struct Case {
    const char* name;
    std::function<void(Scheduler&)> then;
    bool reported;
  };
  const Case cases[] = {
      {"401 on the list", [](Scheduler& s) { s.list(R"({"detail":"unauthorized"})", 401); }, false},
      {"garbage list", [](Scheduler& s) { s.list("<html>oops</html>"); }, false},
      {"null enabled invalidates the list",
       [](Scheduler& s) { s.list(R"({"tasks":[{"name":"t"},{"name":"u","enabled":null}]})"); }, false},
      {"garbage run status", [](Scheduler& s) { s.status("t", "not json"); }, false},
      // An error page is never a run status, even one shaped like a record.
      {"500 run status whose body is a record", [](Scheduler& s) { s.status("t", R"({"status":"done"})", 500); },
       false},
      {"404 run status", [](Scheduler& s) { s.status("t", "{}", 404); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop::headless::HeadlessApp app(test::app_config(), {});
    app.manage(std::make_shared<NotifiedTaskStore>());
    // Runs one poll against this case's own app rather than the fixture's.
    auto run = [&] { runtime::block_on(poll_scheduled_tasks_once(app, client_, settings_)); };
    scheduler_.list(R"({"tasks":[{"name":"t"}]})");
    scheduler_.status("t", R"({"status":"running"})");
    run();
    c.then(scheduler_);
    run();
    EXPECT_EQ(app.notifications().size(), c.reported ? 1u : 0u);
    if (c.reported) continue;
    // The entry stayed "running": a later good read still reports the finish.
    scheduler_.list(R"({"tasks":[{"name":"t"}]})");
    scheduler_.status("t", R"({"status":"completed"})");
    run();
    EXPECT_EQ(app.notifications().size(), 1u);
    EXPECT_EQ(app.emitted().size(), 1u);
  }
}

// Both an absent and an empty base URL must stop the cycle before any request is made.
TEST_F(TaskPollerTest, NoBackendSendsNothing) {
  settings_.backend_base_url = [] { return std::optional<std::string>(); };
  cycle();
  settings_.backend_base_url = [] { return std::optional<std::string>(""); };
  cycle();
  EXPECT_TRUE(scheduler_.requests().empty());
}

TEST(TaskPollerLoop, StartedPollerReportsAFinishOnItsOwn) {
  // The poller never ends, so its application and scheduler must outlive the test.
  static auto* scheduler = new Scheduler();
  static auto* app = new desktop::headless::HeadlessApp(desktop::AppConfig{"app.vardin.desktop"}, {});
  app->manage(std::make_shared<NotifiedTaskStore>());
  scheduler->list(R"({"tasks":[{"name":"t"}]})");
  scheduler->status("t", R"({"status":"running"})");
  TaskPollerSettings settings;
  settings.period = 10ms;
  // The lambda needs no capture because scheduler is a static pointer.
  settings.backend_base_url = [] { return std::optional(scheduler->base_url()); };
  start_task_poller(*app, settings);
  // Two run-status reads (list, status, list, status) prove the running state was recorded.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits up to ten seconds for four requests, then flips the status whether or not the deadline
  // passed.
  while (scheduler->requests().size() < 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  scheduler->status("t", R"({"status":"completed"})");
  // The completion event must appear within ten seconds, with no manual cycle driving the poller.
  EXPECT_TRUE(app->wait_for_event("scheduled-task-completed", 1, 10s));
}

}  // namespace
}  // namespace pellum
