#include "shell/dispatcher.h"

#include "shell/commands.h"

namespace pellum {
namespace {

constexpr std::array<CommandSpec, 25> kCommands{{
    {"quick_hide", Placement::Main},
    {"open_in_app", Placement::Task},
    {"quick_submit", Placement::Main},
    {"open_external", Placement::Task},
    {"save_download", Placement::Main},
    {"get_shell_info", Placement::Main},
    {"install_update", Placement::Task},
    {"download_update", Placement::Task},
    {"wait_shell_ready", Placement::Task},
    {"check_for_update", Placement::Task},
    {"browser_pane_open", Placement::Task},
    {"get_update_channel", Placement::Main},
    {"set_update_channel", Placement::Main},
    {"browser_pane_close", Placement::Main},
    {"get_quick_shortcut", Placement::Main},
    {"set_quick_shortcut", Placement::Main},
    {"browser_pane_bounds", Placement::Main},
    {"browser_pane_action", Placement::Main},
    {"clear_pending_update", Placement::Main},
    {"browser_pane_visible", Placement::Main},
    {"get_backend_bootstrap", Placement::Main},
    {"clear_managed_session", Placement::Main},
    {"start_managed_sign_in", Placement::Main},
    {"browser_pane_navigate", Placement::Main},
    {"get_managed_session_token", Placement::Main},
}};

}  // namespace

const std::array<CommandSpec, 25>& command_specs() { return kCommands; }

const CommandSpec* match_command(std::string_view name) {
  const size_t length = name.size();
  if (length < 10 || length > 25 || (length >= 22 && length <= 24)) return nullptr;
  for (const auto& spec : kCommands) {
    if (spec.name.size() == length && spec.name == name) return &spec;
  }
  return nullptr;
}

bool invoke_handler(desktop::App& app, desktop::Invocation& call) {
  const CommandSpec* spec = match_command(call.command);
  if (!spec) return false;
  auto responder = call.responder;
  CommandCall command{app, CommandArgs(call.command, std::move(call.args)), std::move(call.caller)};
  if (spec->placement == Placement::Main) {
    desktop::reply(*responder, main_body(spec->name)(command));
    return true;
  }
  // Detached: nothing keeps the task; it answers when its body ends (argument errors included).
  runtime::spawn(
      [](TaskBody body, CommandCall command, std::shared_ptr<desktop::Responder> responder) -> Task<void> {
        desktop::reply(*responder, co_await body(std::move(command)));
      }(task_body(spec->name), std::move(command), responder),
      std::string(spec->name));
  return true;
}

}  // namespace pellum
