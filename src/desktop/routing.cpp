/*
 * Decides which handler answers a page's call and builds the failure texts that calls are rejected
 * with. route_invocation checks in a fixed order. A call from any frame but the main one is
 * rejected first. A "plugin:" command then needs the capability check to pass, is split at '|',
 * and goes to the events handler or the plugin with that name. Any other command must come from a
 * local caller whose webview label equals its window label and whose window is listed in
 * app_command_windows. A handler that is missing or returns false turns the call into a "not
 * found" rejection.
 */
#include "desktop/desktop.h"

#include <algorithm>

namespace pellum::desktop {

std::string command_not_found(const std::string& command) {
  return "command " + command + " not found";
}

std::string command_not_allowed(const std::string& command, const Caller& caller) {
  return command + " not allowed on window \"" + caller.window_label + "\", webview \"" +
         caller.webview_label + "\", origin " + caller.origin;
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(message);
}

void route_invocation(App& app, const Handlers& handlers, const EventCommandHandler& events,
                      Invocation call) {
  // Only a page's main frame speaks for the page; a frame inside it reaches no command at all.
  if (!call.caller.main_frame) {
    call.responder->reject(command_not_allowed(call.command, call.caller));
    return;
  }
  const std::string plugin_prefix = "plugin:";
  if (call.command.starts_with(plugin_prefix)) {
    // A missing capability check refuses every plugin command.
    if (!handlers.capability || !handlers.capability(call.command, call.caller)) {
      call.responder->reject(command_not_allowed(call.command, call.caller));
      return;
    }
    // For example, "plugin:dialog|open" splits into the plugin "dialog" and the name "open".
    // Without a '|' the command has no name and is rejected as not found.
    auto bar = call.command.find('|');
    if (bar == std::string::npos) {
      call.responder->reject(command_not_found(call.command));
      return;
    }
    std::string plugin = call.command.substr(plugin_prefix.size(), bar - plugin_prefix.size());
    std::string name = call.command.substr(bar + 1);
    // The event plugin is served by the separate events handler, not by an entry in
    // handlers.plugins.
    if (plugin == "event") {
      if (!events || !events(name, call)) call.responder->reject(command_not_found(call.command));
      return;
    }
    // The first plugin with a matching name wins; later entries with the same name are never
    // reached.
    for (const auto& p : handlers.plugins) {
      if (p.name == plugin) {
        if (!p.handler || !p.handler(app, name, call))
          call.responder->reject(command_not_found(call.command));
        return;
      }
    }
    call.responder->reject("plugin " + plugin + " not found");
    return;
  }

  const auto& windows = app.config().app_command_windows;
  // A child webview, whose label differs from its window's, never reaches application commands.
  bool window_ok = call.caller.webview_label == call.caller.window_label &&
                   std::find(windows.begin(), windows.end(), call.caller.window_label) != windows.end();
  if (!window_ok || !call.caller.local) {
    call.responder->reject(command_not_allowed(call.command, call.caller));
    return;
  }
  // Copied before the call so that the rejection below does not depend on what handlers.invoke
  // leaves in call.
  auto responder = call.responder;
  std::string command = call.command;
  if (!handlers.invoke || !handlers.invoke(app, call)) responder->reject(command_not_found(command));
}

}  // namespace pellum::desktop
