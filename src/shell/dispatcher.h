// The single entry of the front end's own commands: exact matching against the table of the
// shell's 25 commands, and running each body in place or as a task.
#pragma once

#include <string_view>

#include "desktop/desktop.h"
#include "shell/commands.h"

namespace pellum {

// The table entry of `name`: exact and case-sensitive, no trimming.
const CommandSpec* match_command(std::string_view name);

// True when the call is one of the 25 commands; the call is then answered, now or later.
bool invoke_handler(desktop::App& app, desktop::Invocation& call);

}  // namespace pellum
