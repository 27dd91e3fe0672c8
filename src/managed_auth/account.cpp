/*
 * Implements the two account commands: one answers the current session token, the other removes
 * the account file when its path is known and answers null.
 */
#include "managed_auth/account.h"

#include <filesystem>
#include <system_error>

#include "core/account.h"

namespace pellum {

CommandResult get_managed_session_token(CommandCall& call) {
  return Json(current_session_token(call.app));
}

CommandResult clear_managed_session(CommandCall& call) {
  if (auto path = account_file_path(call.app)) {
    // The error_code overload means a missing or unremovable file throws nothing, so sign-out
    // answers null either way.
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
  return Json(nullptr);
}

}  // namespace pellum
