// The scheduled-task poller's cycle: the scheduler's replies as records, the encoding of a task
// name into its run-status URL, and one cycle of reading the list and each enabled task's status.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notify_poller/task_poller.h"
#include "support/async.h"
#include "support/http.h"

namespace pellum {

struct TaskSummary {
  std::string name;
  bool enabled = true;
};

struct RunStatus {
  std::string status;
  std::optional<std::string> error;
};

std::expected<std::vector<TaskSummary>, std::string> parse_task_list(std::string_view body);
std::expected<RunStatus, std::string> parse_run_status(std::string_view body);

// UTF-8 bytes percent-encoded except ASCII letters, digits and "-", ".", "_", "~".
std::string encode_task_name(std::string_view name);

// One cycle without the sleep before it.
Task<void> poll_scheduled_tasks_once(desktop::App& app, http::Client& client, const TaskPollerSettings& settings);

// Sleeps and runs a cycle, forever, with a client of its own.
Task<void> poll_scheduled_tasks(desktop::App& app, TaskPollerSettings settings);

}  // namespace pellum
