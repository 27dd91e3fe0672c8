// The stand-in backend's scheduled tasks: the scheduler's routes want the token and refuse with
// bodies the poller cannot take for a record; a task added as running and then finished reads as
// the shell's poller expects, names travel percent-encoded; and the shell's poller, pointed at the
// backend, reports the finish once.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/account.h"
#include "core/shell_state.h"
#include "desktop/headless/headless_app.h"
#include "fixtures/listening_child.h"
#include "fixtures/loopback_fetch.h"
#include "notify_poller/notified_task_store.h"
#include "notify_poller/scheduled_tasks.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;

constexpr const char* kToken = "tasks-token";

class BackendTasks : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(backend.port, 0) << backend.process->output(); }

  // An empty token sends no Authorization header at all, so the loop in
  // SchedulerRoutesWantTheToken covers both a missing token and a wrong one.
  test::FetchReply scheduler_get(const std::string& target, const std::string& token = kToken) {
    test::FetchRequest request{.target = "/scheduler" + target};
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    return test::fetch(backend.port, request);
  }
  test::FetchReply control_post(const std::string& target, std::string body) {
    return test::fetch(backend.port, test::FetchRequest{.method = "POST", .target = target, .body = std::move(body)});
  }
  // The name is percent-encoded so that a "/" inside it stays in one path segment. A failed read
  // is reported, and a default RunStatus is returned so the caller's checks still run.
  RunStatus run_status(const std::string& name) {
    auto reply = scheduler_get("/scheduled-tasks/" + encode_task_name(name) + "/run-status");
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto run = parse_run_status(reply.body);
    EXPECT_TRUE(run.has_value()) << reply.body;
    return run.value_or(RunStatus{});
  }

  test::ListeningChild backend = test::start_standin_backend(kToken);
};

TEST_F(BackendTasks, SchedulerRoutesWantTheToken) {
  // Task "t" exists, so a 404 for an unknown task cannot stand in for the 401 expected here.
  ASSERT_EQ(control_post("/control/tasks", R"({"name":"t","status":"running"})").status, 200);
  for (std::string target : {"/scheduled-tasks", "/scheduled-tasks/t/run-status"}) {
    for (std::string token : {"", "other-token"}) {
      SCOPED_TRACE(target + " with '" + token + "'");
      auto reply = scheduler_get(target, token);
      EXPECT_EQ(reply.status, 401);
      // Read as a record, a refusal would be an empty list or, worse, a finished run.
      EXPECT_FALSE(parse_run_status(reply.body).has_value()) << reply.body;
    }
  }
}

TEST_F(BackendTasks, RunningThenFinishedReadsAsThePollerExpects) {
  // A slash, a space, a non-ASCII letter and a plus: each must be percent-encoded to survive as
  // one task name.
  const std::string name = "a/b \u00e9+";
  ASSERT_EQ(control_post("/control/tasks", json({{"name", name}, {"status", "running"}}).dump()).status, 200);
  // A disabled second task shows that `enabled` is carried through, and that the list keeps the
  // order in which tasks were added.
  ASSERT_EQ(control_post("/control/tasks", R"({"name":"off","enabled":false,"status":"running"})").status, 200);

  auto list = parse_task_list(scheduler_get("/scheduled-tasks").body);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, name);
  EXPECT_TRUE((*list)[0].enabled);
  EXPECT_EQ((*list)[1].name, "off");
  EXPECT_FALSE((*list)[1].enabled);
  EXPECT_EQ(run_status(name).status, "running");

  // An empty finish body means the task completed with no error.
  auto finished = control_post("/control/tasks/" + encode_task_name(name) + "/finish", "");
  ASSERT_EQ(finished.status, 200) << finished.body;
  EXPECT_EQ(run_status(name).status, "completed");
  EXPECT_EQ(run_status(name).error, std::nullopt);

  // A finish body may instead set the status and an error text.
  ASSERT_EQ(control_post("/control/tasks/" + encode_task_name(name) + "/finish",
                         R"({"status":"error","error":"disk full"})").status, 200);
  EXPECT_EQ(run_status(name).status, "error");
  EXPECT_EQ(run_status(name).error, "disk full");

  // Adding again replaces the task in its place.
  ASSERT_EQ(control_post("/control/tasks", json({{"name", name}, {"status", "running"}}).dump()).status, 200);
  // Replacing the task keeps it first, and the count stays at two.
  list = parse_task_list(scheduler_get("/scheduled-tasks").body);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, name);
  // The replacement resets the run to running and clears the earlier error.
  EXPECT_EQ(run_status(name).status, "running");
  EXPECT_EQ(run_status(name).error, std::nullopt);
}

// So that a person (or a test) can wait for the shell to have seen a task running before
// finishing it: the control list counts the authorised status reads since the task was put or
// finished.
TEST_F(BackendTasks, ControlListCountsTheStatusReadsSinceTheLastChange) {
  ASSERT_EQ(control_post("/control/tasks", R"({"name":"Daily report","status":"running"})").status, 200);
  // Returns a null json when the list is empty, so the count check fails instead of indexing an
  // empty array.
  auto reads = [&] {
    json tasks = test::fetch(backend.port, "/control/tasks").json()["tasks"];
    EXPECT_EQ(tasks.size(), 1u);
    return tasks.empty() ? json() : tasks[0]["status_reads"];
  };
  EXPECT_EQ(reads(), 0);
  run_status("Daily report");
  run_status("Daily report");
  // The refused read is not counted, so the count after it is 2, from the two authorised reads.
  EXPECT_EQ(scheduler_get("/scheduled-tasks/Daily%20report/run-status", "wrong").status, 401);
  EXPECT_EQ(reads(), 2);
  ASSERT_EQ(control_post("/control/tasks/Daily%20report/finish", "").status, 200);
  // Finishing the task resets its count of status reads.
  EXPECT_EQ(reads(), 0);
  json task = test::fetch(backend.port, "/control/tasks").json()["tasks"][0];
  EXPECT_EQ(task, json::parse(R"({"name":"Daily report","enabled":true,"status":"completed","error":null,"status_reads":0})"));
}

TEST_F(BackendTasks, UnknownTasksAndBadControlBodies) {
  auto unknown = scheduler_get("/scheduled-tasks/nobody/run-status");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_FALSE(parse_run_status(unknown.body).has_value()) << "a missing task must not read as finished";
  EXPECT_EQ(control_post("/control/tasks/nobody/finish", "").status, 404);
  // These bodies are, in order: empty, not an object, no name, an empty name, a non-boolean
  // `enabled`, a null status and a non-string error. Each must be refused with 400 and add
  // nothing, which the empty list below checks.
  for (std::string body : {"", "[]", R"({"status":"running"})", R"({"name":""})", R"({"name":"t","enabled":1})",
                           R"({"name":"t","status":null})", R"({"name":"t","error":3})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(control_post("/control/tasks", body).status, 400);
  }
  EXPECT_TRUE(parse_task_list(scheduler_get("/scheduled-tasks").body)->empty());
}

TEST_F(BackendTasks, ShellPollerReportsTheFinishOnce) {
  // mkdtemp replaces the X's in place. HOME and XDG_DATA_HOME point into the new directory, so the
  // account and the notified-task store are written there.
  char tmpl[] = "/tmp/pellum-backend-tasks-XXXXXX";
  const fsys::path home = mkdtemp(tmpl);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  desktop::AppConfig config;
  config.identifier = "app.vardin.desktop";
  desktop::headless::HeadlessApp app(config, {});
  app.manage(std::make_shared<ShellState>());
  app.manage(std::make_shared<NotifiedTaskStore>());
  // The poller sends this saved token as its bearer, so it must match the backend's kToken.
  save_account(app, "me@example.com", kToken);
  http::Client client;
  TaskPollerSettings settings;
  // The base has no "/scheduler"; the poller's requests add that prefix themselves.
  settings.backend_base_url = [this] { return std::optional("http://127.0.0.1:" + std::to_string(backend.port)); };
  auto cycle = [&] { runtime::block_on(poll_scheduled_tasks_once(app, client, settings)); };

  ASSERT_EQ(control_post("/control/tasks", R"({"name":"Daily report","status":"running"})").status, 200);
  // The first cycle only sees the task running and records that, so nothing is shown yet.
  cycle();
  EXPECT_TRUE(app.notifications().empty());
  ASSERT_EQ(control_post("/control/tasks/Daily%20report/finish", "").status, 200);
  // The second cycle sees the finish of a task seen running and notifies. The third cycle must not
  // notify a second time.
  cycle();
  cycle();

  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(app.notifications()[0].title, "Daily report");
  EXPECT_EQ(app.notifications()[0].body, "Completed successfully");
  ASSERT_EQ(app.emitted().size(), 1u);
  // The dumped payload's keys come out in sorted order.
  EXPECT_EQ(app.emitted()[0].payload.dump(), R"({"error":null,"name":"Daily report","status":"completed"})");
  fsys::remove_all(home);
}

}  // namespace
}  // namespace pellum
