// The scheduler's scheduled tasks, held in memory: the task list and each task's run status as the
// shell's completion poller reads them (bearer token required), and control routes that add a task
// or finish it, so tests and local trials can make a task run and end. One thread, so no locks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http_types.h"

namespace backend {

class TaskBoard {
 public:
  explicit TaskBoard(std::string token) : token_(std::move(token)) {}

  // GET /scheduler/scheduled-tasks: {"tasks":[{"enabled":bool,"name":text}...]}, in the order added.
  // GET /scheduler/scheduled-tasks/<name, percent-encoded>/run-status: {"error":text|null,"status":text}.
  // POST /control/tasks {"name":text, "enabled"?:bool (true), "status"?:text ("idle"),
  //   "error"?:text|null}: adds the task, or replaces the one of that name in its place.
  // POST /control/tasks/<name, percent-encoded>/finish [{"status"?:text ("completed"),
  //   "error"?:text|null}]: ends the task; 404 when there is none of that name.
  // Both control routes answer the task as it is now stored.
  // GET /control/tasks: {"tasks":[{"name","enabled","status","error","status_reads"}...]}, where
  //   status_reads counts the authorised run-status reads of the task since it was last put or
  //   finished (so a test can wait for the poller to have seen a status).
  void add_routes(Router& router);

 private:
  struct Task {
    std::string name;
    bool enabled = true;
    std::string status = "idle";
    std::optional<std::string> error;
    unsigned status_reads = 0;
  };

  static nlohmann::json record(const Task& task);
  bool authorized(const Request& request) const;
  Task* find(const std::string& name);
  Response task_list(const Request& request) const;
  Response run_status(const Request& request);
  Response put_task(const Request& request);
  Response finish_task(const Request& request);
  Response control_list(const Request& request) const;

  std::string token_;
  std::vector<Task> tasks_;
};

}  // namespace backend
