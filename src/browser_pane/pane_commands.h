// The six commands with which the front end drives the browser pane: open (a task; the window
// work is carried to the main thread), navigate, action, bounds, visible and close (main thread).
#pragma once

#include "core/command.h"
#include "support/async.h"

namespace pellum::browser_pane {

inline constexpr std::string_view PANE_NOT_OPEN = "The browser pane is not open";
inline constexpr std::string_view NO_MAIN_WINDOW = "main window not found";

Task<CommandResult> browser_pane_open(CommandCall call);
CommandResult browser_pane_navigate(CommandCall& call);
CommandResult browser_pane_action(CommandCall& call);
CommandResult browser_pane_bounds(CommandCall& call);
CommandResult browser_pane_visible(CommandCall& call);
CommandResult browser_pane_close(CommandCall& call);

}  // namespace pellum::browser_pane
