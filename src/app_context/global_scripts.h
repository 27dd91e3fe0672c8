// The page-side script interface `window.__PELLUM__`: the core (commands and events) and one
// thin wrapper per plugin, injected at document start into the main frame of the shell's own
// pages (never into the browser pane or the reader), in the order `global_scripts()` returns them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellum::app_context {

extern const std::string_view CORE_SCRIPT;
extern const std::string_view DIALOG_SCRIPT;
extern const std::string_view GLOBAL_SHORTCUT_SCRIPT;
extern const std::string_view NOTIFICATION_SCRIPT;
extern const std::string_view SHELL_SCRIPT;
extern const std::string_view UPDATER_SCRIPT;
extern const std::string_view PATH_SCRIPT;
extern const std::string_view IMAGE_SCRIPT;  // image and resources
extern const std::string_view MENU_SCRIPT;
extern const std::string_view TRAY_SCRIPT;

// core, dialog, global-shortcut, notification, shell, updater; path, image, menu, tray.
std::vector<std::string> global_scripts();

}  // namespace pellum::app_context
