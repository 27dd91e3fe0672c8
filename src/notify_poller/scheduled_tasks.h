// The scheduled-task poller's cycle: reading the list and each enabled task's status, and telling
// the user of every task seen running that has finished.
#pragma once

#include "notify_poller/scheduled_task_replies.h"
#include "notify_poller/task_poller.h"
#include "support/async.h"
#include "support/http.h"

namespace pellum {

// One cycle without the sleep before it.
Task<void> poll_scheduled_tasks_once(desktop::App& app, http::Client& client, const TaskPollerSettings& settings);

// Sleeps and runs a cycle, forever, with a client of its own.
Task<void> poll_scheduled_tasks(desktop::App& app, TaskPollerSettings settings);

}  // namespace pellum
