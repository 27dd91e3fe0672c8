// The scheduler's replies to the scheduled-task poller read as records, and a task's name as it
// goes into its run-status URL: pure functions of text, with nothing of HTTP or the application.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellum {

struct TaskSummary {
  std::string name;
  bool enabled = true;
};

struct RunStatus {
  std::string status;
  std::optional<std::string> error;
};

// The task list: {"tasks": [TaskSummary...]} or its array form; the reason when it is refused.
std::expected<std::vector<TaskSummary>, std::string> parse_task_list(std::string_view body);
std::expected<RunStatus, std::string> parse_run_status(std::string_view body);

// UTF-8 bytes percent-encoded except ASCII letters, digits and "-", ".", "_", "~".
std::string encode_task_name(std::string_view name);

}  // namespace pellum
