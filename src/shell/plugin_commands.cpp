/*
 * Builds, once, the table of commands the shell serves and routes plugin calls through it. A
 * handler made for a plugin name forms the full "plugin:NAME|command" key and runs the served body
 * when there is one. Otherwise it rejects as not supported only commands the capability table
 * grants, and leaves the rest to the framework.
 */
#include "shell/plugin_commands.h"

#include <functional>
#include <map>

#include "app_context/capability.h"
#include "core/command.h"
#include "shell/dialog_commands.h"
#include "shell/external_links.h"
#include "shell/served_commands.h"
#include "shell/window_queries.h"

namespace pellum {
namespace {

CommandResult open(desktop::App& app, const CommandArgs& args) {
  auto path = args.string("path");
  if (!path) return std::unexpected(path.error());
  auto with = args.optional_string("with");
  if (!with) return std::unexpected(with.error());
  // A program named by the page would let page text decide what runs; only the system's
  // default handler for the scheme is used.
  if (*with) return std::unexpected(not_supported_here("plugin:shell|open with " + **with));
  if (auto opened = shell_open(app, *path); !opened) return std::unexpected(opened.error());
  return Json(nullptr);
}

ServedCommands make_served() {
  ServedCommands commands{
      {"plugin:shell|open", now(open)},
  };
  // Each group adds its own "plugin:...|..." entries to the same table.
  add_path_commands(commands);
  add_image_commands(commands);
  add_menu_commands(commands);
  add_tray_commands(commands);
  add_notification_commands(commands);
  add_app_listener_commands(commands);
  add_dialog_commands(commands);
  add_window_queries(commands);
  return commands;
}

const ServedCommands& served() {
  // A function-local static, so the table is built on first use and shared by all handlers after
  // that.
  static const ServedCommands commands = make_served();
  return commands;
}

}  // namespace

std::string not_supported_here(std::string_view command) {
  return "not supported on this platform: " + std::string(command);
}

desktop::PluginHandler granted_commands_handler(std::string name) {
  return [name = std::move(name)](desktop::App& app, const std::string& command, desktop::Invocation& call) {
    const std::string full = "plugin:" + name + "|" + command;
    if (auto it = served().find(full); it != served().end()) {
      // The body gets the short command name, while lookups and messages use the full one.
      ServedCall served_call{{app, CommandArgs(command, call.args), call.caller}, call.responder};
      it->second(served_call);
      return true;
    }
    // Returning false hands the call back to the framework, which reports it as not found.
    if (!capability_grants(full)) return false;
    call.responder->reject(not_supported_here(full));
    return true;
  };
}

}  // namespace pellum
