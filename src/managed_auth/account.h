// The front end's commands over the signed-in account (core/account.h): its session token, and
// signing out.
#pragma once

#include "core/command.h"

namespace pellum {

CommandResult get_managed_session_token(CommandCall& call);
CommandResult clear_managed_session(CommandCall& call);

}  // namespace pellum
