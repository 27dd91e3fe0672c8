/*
 * Holds the tasks in one vector, in the order added; the scheduler routes read it behind a bearer
 * check, and the control routes change it. put_task adds or replaces a task whole, and finish_task
 * sets its status and error. Both reset the status_reads count, which run_status raises on each
 * authorised, successful read, so control_list shows whether the poller has looked since. Task
 * names in paths are percent-encoded and are decoded by name_between before lookup by exact name.
 */
#include "task_board.h"

namespace backend {
namespace {

using nlohmann::json;

// Shared by route registration and by name_between, so the two agree on the path shapes.
constexpr std::string_view kTasksPath = "/scheduler/scheduled-tasks";
constexpr std::string_view kRunStatusSuffix = "/run-status";
constexpr std::string_view kControlTasksPath = "/control/tasks";
constexpr std::string_view kFinishSuffix = "/finish";

// Refusals are plain text on purpose: the poller reads any body that parses as a record whatever
// the status code, and a JSON object without "status" would read as a finished run.
Response refuse(const Request& request, http::status status, std::string text) {
  return text_response(request, status, std::move(text) + "\n");
}

// The encoded name between `prefix` and `suffix` of the path, decoded; none when the path has
// another shape or the name is empty.
std::optional<std::string> name_between(std::string_view path, std::string_view prefix, std::string_view suffix) {
  // The size check refuses a path that is only prefix and suffix, so an empty name never reaches
  // decoding; e.g. "/scheduler/scheduled-tasks/a%2Fb/run-status" leaves "a%2Fb" between them.
  if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() <= prefix.size() + suffix.size()) {
    return std::nullopt;
  }
  std::string_view encoded = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  if (encoded.find('/') != std::string_view::npos) return std::nullopt;  // a '/' in a name comes as %2F
  // Decoded only after the '/' check, so "a%2Fb" becomes the name "a/b".
  return decode_path_segment(encoded);
}

// Reads "error" when the body has it; false when it is neither text nor null.
bool read_error(const json& body, std::optional<std::string>& error) {
  auto found = body.find("error");
  // A missing "error" leaves the caller's value as it was; both callers start from no error.
  if (found == body.end()) return true;
  if (found->is_null()) {
    error.reset();
    return true;
  }
  // Any other type, such as a number, makes the caller answer 400.
  if (!found->is_string()) return false;
  error = found->get<std::string>();
  return true;
}

}  // namespace

void TaskBoard::add_routes(Router& router) {
  // Wraps a non-const member that takes only the request into a route handler; task_list and
  // control_list are const members, so they get their own lambdas.
  auto serve = [this](Response (TaskBoard::*member)(const Request&)) {
    return [this, member](Request& request, beast::tcp_stream&) -> asio::awaitable<std::optional<Response>> {
      co_return (this->*member)(request);
    };
  };
  router.add(http::verb::get, std::string(kTasksPath),
             [this](Request& request, beast::tcp_stream&) -> asio::awaitable<std::optional<Response>> {
               co_return task_list(request);
             });
  // Prefix routes catch every path under these, and name_between in the handler answers 404 for
  // any other shape.
  router.add_prefix(http::verb::get, std::string(kTasksPath) + "/", serve(&TaskBoard::run_status));
  router.add(http::verb::post, std::string(kControlTasksPath), serve(&TaskBoard::put_task));
  router.add(http::verb::get, std::string(kControlTasksPath),
             [this](Request& request, beast::tcp_stream&) -> asio::awaitable<std::optional<Response>> {
               co_return control_list(request);
             });
  router.add_prefix(http::verb::post, std::string(kControlTasksPath) + "/", serve(&TaskBoard::finish_task));
}

nlohmann::json TaskBoard::record(const Task& task) {
  // error is written as null when there is none, as run_status does.
  return {{"name", task.name}, {"enabled", task.enabled}, {"status", task.status},
          {"error", task.error ? json(*task.error) : json(nullptr)}};
}

bool TaskBoard::authorized(const Request& request) const {
  // The token is compared, never logged or echoed.
  return request[http::field::authorization] == "Bearer " + token_;
}

// First match by exact name; put_task keeps names unique by replacing.
TaskBoard::Task* TaskBoard::find(const std::string& name) {
  for (auto& task : tasks_) {
    if (task.name == name) return &task;
  }
  return nullptr;
}

Response TaskBoard::task_list(const Request& request) const {
  if (!authorized(request)) return refuse(request, http::status::unauthorized, "unauthorized");
  json tasks = json::array();
  // The list carries only name and enabled; status comes from run-status.
  for (const auto& task : tasks_) tasks.push_back({{"name", task.name}, {"enabled", task.enabled}});
  return json_response(request, http::status::ok, {{"tasks", tasks}});
}

Response TaskBoard::run_status(const Request& request) {
  // The count below rises only after the token check and the lookup succeed, so refused or unknown
  // reads are not counted.
  if (!authorized(request)) return refuse(request, http::status::unauthorized, "unauthorized");
  auto name = name_between(path_of(request), std::string(kTasksPath) + "/", kRunStatusSuffix);
  if (!name) return refuse(request, http::status::not_found, "not found");
  Task* task = find(*name);
  if (!task) return refuse(request, http::status::not_found, "no such task");
  ++task->status_reads;
  return json_response(request, http::status::ok,
                       {{"status", task->status}, {"error", task->error ? json(*task->error) : json(nullptr)}});
}

Response TaskBoard::put_task(const Request& request) {
  json body = json::parse(request.body(), nullptr, false);
  // Parsed without exceptions: bad JSON yields a discarded value, which is not an object, so it
  // gets 400.
  if (!body.is_object()) return refuse(request, http::status::bad_request, "the body is not a JSON object");
  auto name = body.find("name");
  if (name == body.end() || !name->is_string() || name->get<std::string>().empty()) {
    return refuse(request, http::status::bad_request, "name must be a non-empty string");
  }
  // Built from defaults, so a replacement resets status_reads to 0 and takes enabled, status and
  // error from the body or the defaults, not from the old task.
  Task task{name->get<std::string>()};
  if (auto enabled = body.find("enabled"); enabled != body.end()) {
    if (!enabled->is_boolean()) return refuse(request, http::status::bad_request, "enabled must be a bool");
    task.enabled = enabled->get<bool>();
  }
  if (auto status = body.find("status"); status != body.end()) {
    if (!status->is_string()) return refuse(request, http::status::bad_request, "status must be a string");
    task.status = status->get<std::string>();
  }
  // Every field is checked before anything is stored, so a refused body leaves the board
  // unchanged.
  if (!read_error(body, task.error)) return refuse(request, http::status::bad_request, "error must be a string or null");

  // A replacement goes in place and keeps its position in the list.
  if (Task* existing = find(task.name)) {
    *existing = task;
  } else {
    tasks_.push_back(task);
  }
  return json_response(request, http::status::ok, record(task));
}

Response TaskBoard::finish_task(const Request& request) {
  auto name = name_between(path_of(request), std::string(kControlTasksPath) + "/", kFinishSuffix);
  if (!name) return refuse(request, http::status::not_found, "not found");
  Task* task = find(*name);
  if (!task) return refuse(request, http::status::not_found, "no such task");

  // An empty body counts as {}, so a bare POST finishes the task as "completed" with no error.
  json body = request.body().empty() ? json::object() : json::parse(request.body(), nullptr, false);
  if (!body.is_object()) return refuse(request, http::status::bad_request, "the body is not a JSON object");
  std::string status = "completed";
  if (auto given = body.find("status"); given != body.end()) {
    if (!given->is_string()) return refuse(request, http::status::bad_request, "status must be a string");
    status = given->get<std::string>();
  }
  std::optional<std::string> error;
  // As in put_task, nothing changes until every field has passed.
  if (!read_error(body, error)) return refuse(request, http::status::bad_request, "error must be a string or null");
  task->status = std::move(status);
  task->error = std::move(error);
  // Reset so a test can wait for the poller's next read of the new status.
  task->status_reads = 0;
  return json_response(request, http::status::ok, record(*task));
}

Response TaskBoard::control_list(const Request& request) const {
  json tasks = json::array();
  for (const auto& task : tasks_) {
    json entry = record(task);
    // status_reads appears only in the control listing.
    entry["status_reads"] = task.status_reads;
    tasks.push_back(std::move(entry));
  }
  return json_response(request, http::status::ok, {{"tasks", tasks}});
}

}  // namespace backend
