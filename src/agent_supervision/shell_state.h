// The process-wide state of local agent supervision: the children the shell started, the
// recorded start-up error and the ready / managed / development flags.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/guarded.h"

namespace pellum {

struct ShellState {
  Guarded<std::optional<ChildProcess>> agentd_child;
  Guarded<std::optional<ChildProcess>> policy_service_child;
  Guarded<std::optional<std::string>> startup_error;
  std::atomic<bool> ready{false};
  std::atomic<bool> managed{true};
  std::atomic<bool> dev{false};
};

}  // namespace pellum
