// What the scheduled-task poller remembers between polls: per task id, whether it was running.
#pragma once

#include <map>
#include <string>

#include "support/guarded.h"

namespace pellum {

struct NotifiedTaskStore {
  Guarded<std::map<std::string, bool>> was_running;
};

}  // namespace pellum
