#include "notify_poller/scheduled_tasks.h"

#include <array>

#include "managed_auth/account.h"
#include "notify_poller/notified_task_store.h"
#include "shell/config.h"
#include "support/http_async.h"
#include "support/json_record.h"

namespace pellum {
namespace {

using nlohmann::json;

std::unexpected<std::string> wrong_type(std::string_view field) {
  return std::unexpected("invalid type for field `" + std::string(field) + "`");
}

std::expected<TaskSummary, std::string> parse_task_summary(const json& value) {
  static const std::array<json_record::Field, 2> fields{{{"name"}, {"enabled", json(true)}}};
  auto values = json_record::read(value.dump(), fields);
  if (!values) return std::unexpected(values.error());
  if (!(*values)[0].is_string()) return wrong_type("name");
  if (!(*values)[1].is_boolean()) return wrong_type("enabled");
  return TaskSummary{(*values)[0].get<std::string>(), (*values)[1].get<bool>()};
}

http::Request scheduler_get(std::string url, const std::string& token, const TaskPollerSettings& settings) {
  http::Request request;
  request.url = std::move(url);
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
  request.timeout = settings.request_timeout;
  return request;
}

// The body of any answer, whatever its status; none when the request failed.
Task<std::optional<std::string>> fetch_body(http::Client& client, http::Request request) {
  auto result = co_await http::fetch(client, std::move(request));
  if (!result) co_return std::nullopt;
  co_return std::move(result->body);
}

struct Finish {
  bool failed = false;
  std::optional<std::string> error;
};

// Records the status read for `name`; a finish is due only when it was running before.
std::optional<Finish> record_status(NotifiedTaskStore& store, const std::string& name, const RunStatus& run) {
  auto locked = store.was_running.lock();
  if (!locked) return std::nullopt;
  bool& entry = (**locked)[name];
  bool previous = entry;
  entry = run.status == "running";
  if (entry || !previous) return std::nullopt;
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

std::expected<std::vector<TaskSummary>, std::string> parse_task_list(std::string_view body) {
  static const std::array<json_record::Field, 1> fields{{{"tasks", json::array()}}};
  auto values = json_record::read(body, fields);
  if (!values) return std::unexpected(values.error());
  const json& tasks = (*values)[0];
  if (!tasks.is_array()) return wrong_type("tasks");
  std::vector<TaskSummary> summaries;
  for (const auto& task : tasks) {
    auto summary = parse_task_summary(task);
    if (!summary) return std::unexpected(summary.error());
    summaries.push_back(std::move(*summary));
  }
  return summaries;
}

std::expected<RunStatus, std::string> parse_run_status(std::string_view body) {
  static const std::array<json_record::Field, 2> fields{{{"status", json("")}, {"error", json(nullptr)}}};
  auto values = json_record::read(body, fields);
  if (!values) return std::unexpected(values.error());
  const json& status = (*values)[0];
  const json& error = (*values)[1];
  if (!status.is_string()) return wrong_type("status");
  if (!error.is_string() && !error.is_null()) return wrong_type("error");
  RunStatus run{status.get<std::string>(), std::nullopt};
  if (error.is_string()) run.error = error.get<std::string>();
  return run;
}

std::string encode_task_name(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 0xF];
    }
  }
  return encoded;
}

Task<void> poll_scheduled_tasks_once(desktop::App& app, http::Client& client, const TaskPollerSettings& settings) {
  auto base = settings.backend_base_url ? settings.backend_base_url() : backend_base_url();
  if (!base || base->empty()) co_return;
  std::string scheduler = *base + "/scheduler";
  std::string token = current_session_token(app);

  auto list_body = co_await fetch_body(client, scheduler_get(scheduler + "/scheduled-tasks", token, settings));
  if (!list_body) co_return;
  auto tasks = parse_task_list(*list_body);
  if (!tasks) co_return;

  auto store = app.state<NotifiedTaskStore>();
  for (const auto& task : *tasks) {
    if (!task.enabled) continue;
    std::string url = scheduler + "/scheduled-tasks/" + encode_task_name(task.name) + "/run-status";
    auto body = co_await fetch_body(client, scheduler_get(std::move(url), token, settings));
    if (!body) continue;
    auto run = parse_run_status(*body);
    if (!run || !store) continue;
    if (auto finish = record_status(*store, task.name, *run)) report_finish(app, task.name, *finish);
  }
}

Task<void> poll_scheduled_tasks(desktop::App& app, TaskPollerSettings settings) {
  http::Client client;
  for (;;) {
    co_await runtime::sleep(settings.period);
    co_await poll_scheduled_tasks_once(app, client, settings);
  }
}

}  // namespace pellum
