// The dialog plugin's one granted command, `open`: a file chooser modal to the calling window,
// answered with the path (or paths) the user picked, or null when the user cancelled.
#pragma once

#include "shell/served_commands.h"

namespace pellum {

void add_dialog_commands(ServedCommands& table);

}  // namespace pellum
