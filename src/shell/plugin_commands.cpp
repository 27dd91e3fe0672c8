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

const ServedTable& served() {
  static const ServedTable commands = [] {
    ServedTable table{
        {"plugin:notification|is_permission_granted", answered(permission_granted)},
        {"plugin:notification|request_permission", answered(permission_requested)},
        {"plugin:notification|notify", answered(notify)},
        {"plugin:shell|open", answered(open)},
    };
    add_dialog_commands(table);
    add_window_queries(table);
    return table;
  }();
  return commands;
}

}  // namespace

Served answered(std::function<CommandResult(CommandCall&)> body) {
  return [body = std::move(body)](CommandCall& call, std::shared_ptr<desktop::Responder> responder) {
    desktop::reply(*responder, body(call));
  };
}

Served answered(std::function<CommandResult(desktop::App&, const CommandArgs&)> body) {
  return answered([body = std::move(body)](CommandCall& call) { return body(call.app, call.args); });
}

std::string not_supported_here(std::string_view command) {
  return "not supported on this platform: " + std::string(command);
}

desktop::PluginHandler granted_commands_handler(std::string name) {
  return [name = std::move(name)](desktop::App& app, const std::string& command, desktop::Invocation& call) {
    const std::string full = "plugin:" + name + "|" + command;
    if (auto it = served().find(full); it != served().end()) {
      CommandCall served_call{app, CommandArgs(command, call.args), call.caller};
      it->second(served_call, call.responder);
      return true;
    }
    if (!capability_grants(full)) return false;
    call.responder->reject(not_supported_here(full));
    return true;
  };
}

}  // namespace pellum
