// Browser sign-in: a one-shot HTTP listener on the loopback address waits, on a plain thread of
// its own, for the landing site to send the browser back with a session, stores it in the
// account file and answers a small page. The command only builds the login URL; the caller
// opens it.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "shell/command.h"

namespace pellum {

inline constexpr int SIGN_IN_TIMEOUT_S = 600;
inline constexpr int SIGN_IN_POLL_MS = 200;
inline constexpr int CALLBACK_READ_TIMEOUT_S = 30;
inline constexpr std::size_t CALLBACK_MAX_BYTES = 8192;

struct SignInLimits {
  // Counted on the monotonic clock from the start of the listener's thread.
  std::chrono::milliseconds wait_for_connection = std::chrono::seconds(SIGN_IN_TIMEOUT_S);
  std::chrono::milliseconds poll = std::chrono::milliseconds(SIGN_IN_POLL_MS);
  std::chrono::milliseconds read_timeout = std::chrono::seconds(CALLBACK_READ_TIMEOUT_S);
};

// Opens the listener, starts its thread and gives the login URL; the error is the system's text.
// The callback URL carries a one-time `state`; a callback without it saves nothing, so no other
// page or local program can plant a session of its own choosing.
std::expected<std::string, std::string> begin_sign_in(desktop::App& app, SignInLimits limits = {});

// Command: {"login_url": ..., "ok": true}.
CommandResult start_managed_sign_in(CommandCall& call);

}  // namespace pellum
