// The start of the scheduled-task completion poller: a detached task that tells the user, by a
// system notification and an event to the front end, when a scheduled task it saw running ends.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "desktop/desktop.h"

namespace pellum {

inline constexpr int TASK_POLL_PERIOD_S = 45;

struct TaskPollerSettings {
  // Slept before every cycle, the first one included.
  std::chrono::milliseconds period = std::chrono::seconds(TASK_POLL_PERIOD_S);
  // Read afresh at every cycle; none or "" skips the cycle.
  std::function<std::optional<std::string>()> backend_base_url;  // empty: the configured one
  // Bounds each request, so a scheduler that never answers cannot hold up every later cycle.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(60);
};

void start_task_poller(desktop::App& app);
void start_task_poller(desktop::App& app, TaskPollerSettings settings);

}  // namespace pellum
