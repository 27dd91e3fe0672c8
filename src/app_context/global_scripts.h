// The page scripts injected into every web view the shell creates, in order: the core script
// interface (`window.__PELLUM__`), then the dialog, global-shortcut, notification, shell and
// updater members.
#pragma once

#include <string>
#include <vector>

namespace pellum {

std::vector<std::string> global_scripts();

}  // namespace pellum
