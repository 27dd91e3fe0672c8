// The front end's self-update: check for a newer release on the channel in force, download and
// verify its package ahead of time, install it and restart, or drop the kept package.
#pragma once

#include "core/command.h"
#include "support/async.h"

namespace pellum {

Task<CommandResult> check_for_update(CommandCall call);
Task<CommandResult> download_update(CommandCall call);
// Never answers when the installation succeeds: the application restarts instead.
Task<CommandResult> install_update(CommandCall call);
CommandResult clear_pending_update(CommandCall& call);

}  // namespace pellum
