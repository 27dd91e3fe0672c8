// The framework and plugin commands that the capability table grants, as the shell serves them
// here: the shell plugin's `open` and the groups of served_commands.h (path, image and resources,
// menu, tray, notification, the app's listeners, the dialog's `open`, the getters of the app, its
// windows and web views). Every granted command has a body there; should the grant ever name one
// without, it answers plainly that this platform does not offer it.
#pragma once

#include <string>
#include <string_view>

#include "desktop/desktop.h"

namespace pellum {

// "not supported on this platform: NAME", NAME the full command ("plugin:dialog|open").
std::string not_supported_here(std::string_view command);

// A handler for the area or plugin `name`: answers what it serves, refuses the rest of the
// grant as not supported, and leaves any other name to the framework (not found).
desktop::PluginHandler granted_commands_handler(std::string name);

}  // namespace pellum
