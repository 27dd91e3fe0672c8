#include "shell/commands.h"

#include <map>

#include "agent_supervision/readiness.h"
#include "managed_auth/account.h"
#include "shell/config.h"
#include "shell/downloads.h"
#include "shell/external_links.h"

namespace pellum {
namespace {

std::string not_handled(std::string_view name) { return "not handled yet: " + std::string(name); }

const std::map<std::string_view, MainBody>& main_bodies() {
  static const std::map<std::string_view, MainBody> bodies{
      {"get_shell_info", get_shell_info},
      {"get_backend_bootstrap", get_backend_bootstrap},
      {"clear_managed_session", clear_managed_session},
      {"get_managed_session_token", get_managed_session_token},
      {"save_download", save_download},
  };
  return bodies;
}

const std::map<std::string_view, TaskBody>& task_bodies() {
  static const std::map<std::string_view, TaskBody> bodies{
      {"wait_shell_ready", wait_shell_ready},
      {"open_external", open_external},
      {"open_in_app", open_in_app},
  };
  return bodies;
}

}  // namespace

MainBody main_body(std::string_view name) {
  auto it = main_bodies().find(name);
  if (it != main_bodies().end()) return it->second;
  return [name = std::string(name)](CommandCall&) -> CommandResult { return std::unexpected(not_handled(name)); };
}

TaskBody task_body(std::string_view name) {
  auto it = task_bodies().find(name);
  if (it != task_bodies().end()) return it->second;
  return [name = std::string(name)](CommandCall) -> Task<CommandResult> {
    co_return std::unexpected(not_handled(name));
  };
}

}  // namespace pellum
