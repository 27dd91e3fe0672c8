/*
 * Lists the plugins the shell registers, each an area name paired with the command handler granted
 * for that same name.
 */
#include "shell/plugins.h"

#include "shell/plugin_commands.h"

namespace pellum {
namespace {

// The one name both labels the plugin and selects its granted handler.
desktop::Plugin area(std::string name) { return {name, granted_commands_handler(name)}; }

}  // namespace

std::vector<desktop::Plugin> shell_plugins() {
  return {area("shell"), area("updater"), area("notification"), area("dialog"), area("global-shortcut")};
}

std::vector<desktop::Plugin> framework_areas() {
  return {area("app"), area("image"), area("menu"), area("path"), area("resources"),
          area("tray"), area("webview"), area("window")};
}

}  // namespace pellum
