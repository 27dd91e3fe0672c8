// Browser sign-in: an HTTP listener on the loopback address waits, on a plain thread of its own,
// for the landing site to send the browser back with a session, stores it in the account file
// and answers a small page. The command only builds the login URL; the caller opens it.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "core/command.h"

namespace pellum {

inline constexpr int SIGN_IN_TIMEOUT_S = 600;
inline constexpr int CALLBACK_READ_TIMEOUT_S = 30;
inline constexpr std::size_t CALLBACK_MAX_BYTES = 8192;

struct SignInLimits {
  // Counted on the monotonic clock from the start of the listener's thread.
  std::chrono::milliseconds wait_for_connection = std::chrono::seconds(SIGN_IN_TIMEOUT_S);
  // Counted for each connection from its acceptance; a connection that sent nothing by then is
  // answered as an empty request.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(CALLBACK_READ_TIMEOUT_S);
};

// A fresh `state` for one sign-in: 16 random bytes as 32 lower-case hexadecimal digits.
std::expected<std::string, std::string> new_sign_in_state();

// Opens the listener, starts its thread and gives the login URL; the error is the system's text.
// The callback URL carries a one-time `state`; a callback without it saves nothing, so no other
// page or local program can plant a session of its own choosing. Only connections from this
// user's sockets are read; every request that does not complete the sign-in is answered with a
// page that says so, and the wait goes on until one does or the time is up.
std::expected<std::string, std::string> begin_sign_in(desktop::App& app, SignInLimits limits = {});

// Command: {"login_url": ..., "ok": true}.
CommandResult start_managed_sign_in(CommandCall& call);

}  // namespace pellum
