// The shell's 25 commands in one table: each name, where its body runs (in place on the main
// thread, or as a task of the async runtime) and the body itself.
#pragma once

#include <array>
#include <string_view>

#include "core/command.h"
#include "support/async.h"

namespace pellum {

enum class Placement { Main, Task };

using MainBody = CommandResult (*)(CommandCall&);
using TaskBody = Task<CommandResult> (*)(CommandCall);

struct CommandSpec {
  std::string_view name;
  Placement placement;
  MainBody main = nullptr;  // the body of a Main command
  TaskBody task = nullptr;  // the body of a Task command
};

// In matching order: by name length, then as listed.
const std::array<CommandSpec, 25>& command_specs();

}  // namespace pellum
