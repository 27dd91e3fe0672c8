#include "notify_poller/task_poller.h"

namespace pellum {

void start_task_poller(desktop::App&) {}

}  // namespace pellum
