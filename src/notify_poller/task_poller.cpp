/*
 * Starts the scheduled-task completion poller as a detached runtime task, using default settings
 * or the given ones.
 */
#include "notify_poller/task_poller.h"

#include "notify_poller/scheduled_tasks.h"

namespace pellum {

void start_task_poller(desktop::App& app) { start_task_poller(app, TaskPollerSettings{}); }

void start_task_poller(desktop::App& app, TaskPollerSettings settings) {
  runtime::spawn(poll_scheduled_tasks(app, std::move(settings)), "scheduled-task poller");
}

}  // namespace pellum
