// What the scheduled-task poller remembers between polls: per task name as listed, whether its
// run status was "running" at the last successful read. In memory only.
#pragma once

#include <map>
#include <string>

#include "support/guarded.h"

namespace pellum {

struct NotifiedTaskStore {
  Guarded<std::map<std::string, bool>> was_running;
};

}  // namespace pellum
