// The readiness contract towards the front end: the install-location check, the `shell-ready`
// and `shell-error` events, and the commands `get_shell_info` (at once) and `wait_shell_ready`
// (polls the state on the runtime until the agent is ready, an error is recorded or time is up).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/command.h"
#include "core/shell_state.h"
#include "support/async.h"

namespace pellum {

// "install_from_dmg" when the executable's path, as the system reports it, contains "/Volumes/"
// or "AppTranslocation" (case-sensitive); else none.
std::optional<std::string> check_install_location();

// Where check_install_location gets the executable's path (none: unknown). The default reads
// /proc/self/exe; tests put another path in.
using ExecutablePathSource = std::function<std::optional<std::string>()>;
void set_executable_path_source(ExecutablePathSource source);

// Emission failures are ignored.
void emit_shell_ready(desktop::App& app, const ShellInfo& info);
void emit_shell_error(desktop::App& app, const ShellError& error);

struct ReadinessPolling {
  int checks = 450;
  std::chrono::steady_clock::duration interval = std::chrono::milliseconds(100);
  std::function<Task<void>(std::chrono::steady_clock::duration)> sleep = runtime::sleep;
};

// The wait of `wait_shell_ready`: the install check, then up to `checks` checks of `ready` and
// of the recorded error, one sleep after each; "timeout" after the last sleep, without a last
// check.
Task<std::expected<ShellInfo, std::string>> await_shell_ready(ShellState& state,
                                                              ReadinessPolling polling = {});

// Commands.
CommandResult get_shell_info(CommandCall& call);
Task<CommandResult> wait_shell_ready(CommandCall call);

}  // namespace pellum
