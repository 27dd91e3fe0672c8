// The getters of the app (name, version, identifier, framework version, bundle type), of its
// windows (sizes and positions in physical pixels, monitors, states, theme, title) and of their
// web views, answered from the real window and view when asked; and the maximize toggle.
#pragma once

#include "shell/served_commands.h"

namespace pellum {

void add_window_queries(ServedCommands& table);

}  // namespace pellum
