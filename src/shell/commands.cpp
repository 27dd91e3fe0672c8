#include "shell/commands.h"

#include <map>

#include "agent_supervision/readiness.h"
#include "browser_pane/pane_commands.h"
#include "managed_auth/account.h"
#include "managed_auth/sign_in.h"
#include "quick_launcher/quick_shortcut.h"
#include "quick_launcher/quick_window.h"
#include "core/config.h"
#include "shell/downloads.h"
#include "shell/external_links.h"
#include "updates/update_channel.h"
#include "updates/update_commands.h"

namespace pellum {
namespace {

std::string not_handled(std::string_view name) { return "not handled yet: " + std::string(name); }

const std::map<std::string_view, MainBody>& main_bodies() {
  static const std::map<std::string_view, MainBody> bodies{
      {"get_shell_info", get_shell_info},
      {"get_backend_bootstrap", get_backend_bootstrap},
      {"clear_managed_session", clear_managed_session},
      {"get_managed_session_token", get_managed_session_token},
      {"quick_hide", quick_hide},
      {"quick_submit", quick_submit},
      {"get_quick_shortcut", get_quick_shortcut},
      {"set_quick_shortcut", set_quick_shortcut},
      {"get_update_channel", get_update_channel},
      {"set_update_channel", set_update_channel},
      {"clear_pending_update", clear_pending_update},
      {"start_managed_sign_in", start_managed_sign_in},
      {"browser_pane_navigate", browser_pane::browser_pane_navigate},
      {"browser_pane_action", browser_pane::browser_pane_action},
      {"browser_pane_bounds", browser_pane::browser_pane_bounds},
      {"browser_pane_visible", browser_pane::browser_pane_visible},
      {"browser_pane_close", browser_pane::browser_pane_close},
      {"save_download", save_download},
  };
  return bodies;
}

const std::map<std::string_view, TaskBody>& task_bodies() {
  static const std::map<std::string_view, TaskBody> bodies{
      {"wait_shell_ready", wait_shell_ready},
      {"check_for_update", check_for_update},
      {"download_update", download_update},
      {"install_update", install_update},
      {"browser_pane_open", browser_pane::browser_pane_open},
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
