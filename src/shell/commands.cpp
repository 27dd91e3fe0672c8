/*
 * Builds the shell's fixed command table, in which each of the 25 entries pairs a command name
 * with its body. Entries are made only through on_main or as_task, so an entry's placement always
 * agrees with which body pointer is set. The dispatcher reaches the table through command_specs.
 */
#include "shell/commands.h"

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

// The placement comes with the kind of body, so the two cannot disagree.
constexpr CommandSpec on_main(std::string_view name, MainBody body) { return {name, Placement::Main, body, nullptr}; }
// A Task entry leaves main null. The dispatcher checks placement first and calls only the body
// that placement names, so the null pointer is never called.
constexpr CommandSpec as_task(std::string_view name, TaskBody body) { return {name, Placement::Task, nullptr, body}; }

// Entries run shortest name first and, within a length, in the order written. All names are
// distinct, so an exact lookup finds at most one entry. The count 25 is also written in
// command_specs' return type, so adding a command means changing both.
const std::array<CommandSpec, 25> kCommands{{
    on_main("quick_hide", quick_hide),
    as_task("open_in_app", open_in_app),
    on_main("quick_submit", quick_submit),
    as_task("open_external", open_external),
    on_main("save_download", save_download),
    on_main("get_shell_info", get_shell_info),
    as_task("install_update", install_update),
    as_task("download_update", download_update),
    as_task("wait_shell_ready", wait_shell_ready),
    as_task("check_for_update", check_for_update),
    as_task("browser_pane_open", browser_pane::browser_pane_open),
    on_main("get_update_channel", get_update_channel),
    on_main("set_update_channel", set_update_channel),
    on_main("browser_pane_close", browser_pane::browser_pane_close),
    on_main("get_quick_shortcut", get_quick_shortcut),
    on_main("set_quick_shortcut", set_quick_shortcut),
    on_main("browser_pane_bounds", browser_pane::browser_pane_bounds),
    on_main("browser_pane_action", browser_pane::browser_pane_action),
    on_main("clear_pending_update", clear_pending_update),
    on_main("browser_pane_visible", browser_pane::browser_pane_visible),
    on_main("get_backend_bootstrap", get_backend_bootstrap),
    on_main("clear_managed_session", clear_managed_session),
    on_main("start_managed_sign_in", start_managed_sign_in),
    on_main("browser_pane_navigate", browser_pane::browser_pane_navigate),
    on_main("get_managed_session_token", get_managed_session_token),
}};

}  // namespace

// Hands out the one static table by reference; it lives for the whole program.
const std::array<CommandSpec, 25>& command_specs() { return kCommands; }

}  // namespace pellum
