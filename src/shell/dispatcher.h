// The single entry of the front end's own commands: the table of the shell's 25 commands, the
// exact matching by length then bytes, and running each body in place or as a task.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "desktop/desktop.h"

namespace pellum {

enum class Placement { Main, Task };

struct CommandSpec {
  std::string_view name;
  Placement placement;
};

// In matching order: by name length, then as listed.
const std::array<CommandSpec, 25>& command_specs();

// The table entry of `name`: exact and case-sensitive, no trimming.
const CommandSpec* match_command(std::string_view name);

// True when the call is one of the 25 commands; the call is then answered, now or later.
bool invoke_handler(desktop::App& app, desktop::Invocation& call);

}  // namespace pellum
