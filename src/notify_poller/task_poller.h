// The start of the scheduled-task completion poller: a detached task that tells the user, by a
// system notification and an event to the front end, when a scheduled task it saw running ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "desktop/desktop.h"

namespace pellum {

inline constexpr int TASK_POLL_PERIOD_S = 45;
// A scheduler that never answers, or never completes the handshake, costs a cycle this much.
inline constexpr std::chrono::seconds TASK_CONNECT_TIMEOUT{10};
inline constexpr std::chrono::seconds TASK_REQUEST_TIMEOUT{30};
// Larger list or status replies fail as a read (counted after decoding).
inline constexpr std::size_t TASK_REPLY_MAX_BODY = 8 * 1024 * 1024;

struct TaskPollerSettings {
  // Slept before every cycle, the first one included.
  std::chrono::milliseconds period = std::chrono::seconds(TASK_POLL_PERIOD_S);
  // Read afresh at every cycle; none or "" skips the cycle.
  std::function<std::optional<std::string>()> backend_base_url;  // empty: the configured one
  // Bound each request, so a scheduler that never answers cannot hold up every later cycle.
  std::chrono::milliseconds connect_timeout = TASK_CONNECT_TIMEOUT;
  std::chrono::milliseconds request_timeout = TASK_REQUEST_TIMEOUT;
};

void start_task_poller(desktop::App& app);
void start_task_poller(desktop::App& app, TaskPollerSettings settings);

}  // namespace pellum
