/*
 * Runs the scheduled-task poller. Each cycle reads the scheduler's task list, then reads the run
 * status of each enabled task in list order, one request at a time over one client. The app's
 * store remembers, per task, whether it was running at the last read. A change from running to any
 * other status raises a system notification and a "scheduled-task-completed" event. A failed list
 * read ends the cycle; a failed status read skips only that task.
 */
#include "notify_poller/scheduled_tasks.h"

#include "core/account.h"
#include "notify_poller/notified_task_store.h"
#include "core/config.h"
#include "support/http_async.h"

namespace pellum {
namespace {

using nlohmann::json;

http::Request scheduler_get(std::string url, const std::string& token, const TaskPollerSettings& settings) {
  http::Request request;
  request.url = std::move(url);
  // Without a session token the request carries no Authorization header at all, rather than an
  // empty bearer.
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
  request.connect_timeout = settings.connect_timeout;
  request.timeout = settings.request_timeout;
  request.max_body = TASK_REPLY_MAX_BODY;
  return request;
}

// The body of an answer; none when the request failed, or when `success_only` and the status is
// outside 2xx (an error page is never a run status).
Task<std::optional<std::string>> fetch_body(http::Client& client, http::Request request, bool success_only) {
  auto result = co_await http::fetch(client, std::move(request));
  if (!result) co_return std::nullopt;
  if (success_only && (result->status < 200 || result->status > 299)) co_return std::nullopt;
  co_return std::move(result->body);
}

struct Finish {
  bool failed = false;
  std::optional<std::string> error;
};

// Records the status read for `name`; a finish is due only when it was running before.
std::optional<Finish> record_status(NotifiedTaskStore& store, const std::string& name, const RunStatus& run) {
  auto locked = store.was_running.lock();
  // When the lock cannot be taken, nothing is recorded and no finish is reported.
  if (!locked) return std::nullopt;
  // A name seen for the first time gets false, so a task first read as already done reports
  // nothing. Example: running, running, done gives one finish, on the third read.
  bool& entry = (**locked)[name];
  bool previous = entry;
  entry = run.status == "running";
  if (entry || !previous) return std::nullopt;
  // Only "error" counts as a failure; every other status that is not "running" is reported as
  // completed.
  return Finish{run.status == "error", run.error};
}

void report_finish(desktop::App& app, const std::string& name, const Finish& finish) {
  std::string body = finish.failed ? "Failed: " + finish.error.value_or("unknown error") : "Completed successfully";
  (void)app.notify({name, body});
  json payload = json::object();
  payload["error"] = finish.error ? json(*finish.error) : json(nullptr);
  payload["name"] = name;
  payload["status"] = finish.failed ? "failed" : "completed";
  (void)app.emit("scheduled-task-completed", desktop::Json(payload));
}

}  // namespace

Task<void> poll_scheduled_tasks_once(desktop::App& app, http::Client& client, const TaskPollerSettings& settings) {
  auto base = settings.backend_base_url ? settings.backend_base_url() : backend_base_url();
  if (!base || base->empty()) co_return;
  std::string scheduler = *base + "/scheduler";
  std::string token = current_session_token(app);

  // The list body is used whatever its HTTP status; a body that is not a task list is refused by
  // parse_task_list.
  auto list_body = co_await fetch_body(client, scheduler_get(scheduler + "/scheduled-tasks", token, settings),
                                    /*success_only=*/false);
  if (!list_body) co_return;
  auto tasks = parse_task_list(*list_body);
  if (!tasks) co_return;

  auto store = app.state<NotifiedTaskStore>();
  for (const auto& task : *tasks) {
    if (!task.enabled) continue;
    std::string url = scheduler + "/scheduled-tasks/" + encode_task_name(task.name) + "/run-status";
    auto body = co_await fetch_body(client, scheduler_get(std::move(url), token, settings), /*success_only=*/true);
    if (!body) continue;
    auto run = parse_run_status(*body);
    // Without a store nothing can be compared, so no finish is reported.
    if (!run || !store) continue;
    if (auto finish = record_status(*store, task.name, *run)) report_finish(app, task.name, *finish);
  }
}

Task<void> poll_scheduled_tasks(desktop::App& app, TaskPollerSettings settings) {
  http::Client client;
  for (;;) {
    // Sleeping first means the first cycle starts one period after the poller does.
    co_await runtime::sleep(settings.period);
    co_await poll_scheduled_tasks_once(app, client, settings);
  }
}

}  // namespace pellum
