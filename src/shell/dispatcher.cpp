/*
 * Finds a call's command in the shell table by exact name and runs its body. Main bodies answer
 * before invoke_handler returns, while Task bodies answer later from a detached coroutine.
 */
#include "shell/dispatcher.h"

#include <algorithm>

namespace pellum {

const CommandSpec* match_command(std::string_view name) {
  const auto& commands = command_specs();
  auto found = std::ranges::find(commands, name, &CommandSpec::name);
  return found == commands.end() ? nullptr : &*found;
}

bool invoke_handler(desktop::App& app, desktop::Invocation& call) {
  const CommandSpec* spec = match_command(call.command);
  if (!spec) return false;
  auto responder = call.responder;
  CommandCall command{app, CommandArgs(call.command, std::move(call.args)), std::move(call.caller)};
  if (spec->placement == Placement::Main) {
    desktop::reply(*responder, spec->main(command));
    return true;
  }
  // Detached: nothing keeps the task; it answers when its body ends (argument errors included).
  runtime::spawn(
      [](TaskBody body, CommandCall command, std::shared_ptr<desktop::Responder> responder) -> Task<void> {
        desktop::reply(*responder, co_await body(std::move(command)));
      }(spec->task, std::move(command), responder),
      std::string(spec->name));
  return true;
}

}  // namespace pellum
