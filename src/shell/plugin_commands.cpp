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

// The system's notification service asks nothing of the user before showing one.
CommandResult permission_granted(desktop::App&, const CommandArgs&) { return Json(true); }
CommandResult permission_requested(desktop::App&, const CommandArgs&) { return Json("granted"); }

CommandResult notify(desktop::App& app, const CommandArgs& args) {
  auto options = args.value("options");
  if (!options) return std::unexpected(options.error());
  if (!options->is_object())
    return std::unexpected(args.invalid("options", "invalid type: " + describe_json(*options) + ", expected a map"));
  CommandArgs fields(args.command(), *options);
  auto title = fields.string("title");
  if (!title) return std::unexpected(title.error());
  auto body = fields.optional_string("body");
  if (!body) return std::unexpected(body.error());
  if (auto shown = app.notify({*title, body->value_or("")}); !shown) return std::unexpected(shown.error());
  return Json(nullptr);
}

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
      {"plugin:notification|is_permission_granted", now(permission_granted)},
      {"plugin:notification|request_permission", now(permission_requested)},
      {"plugin:notification|notify", now(notify)},
      {"plugin:shell|open", now(open)},
  };
  add_path_commands(commands);
  add_image_commands(commands);
  add_menu_commands(commands);
  add_tray_commands(commands);
  add_dialog_commands(commands);
  add_window_queries(commands);
  return commands;
}

const ServedCommands& served() {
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
      ServedCall served_call{{app, CommandArgs(command, call.args), call.caller}, call.responder};
      it->second(served_call);
      return true;
    }
    if (!capability_grants(full)) return false;
    call.responder->reject(not_supported_here(full));
    return true;
  };
}

}  // namespace pellum
