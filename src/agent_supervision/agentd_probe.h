// The small HTTP exchanges with local services: the port probe (is anything answering?), the
// agent's health wait and its mode query. Each call uses a client of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/async.h"

namespace pellum {

inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{500};
inline constexpr int AGENTD_HEALTH_WAIT_S = 45;
inline constexpr int SECOND_STARTUP_WAIT_S = 21600;
// The agent's health and mode answers are a few bytes; more is not an answer of the agent.
inline constexpr std::size_t AGENTD_REPLY_MAX_BODY = 64 * 1024;

// AGENTD_PORT as a port number.
std::uint16_t agentd_port();

// GET http://127.0.0.1:{port}/health within 500 ms: true on a 2xx status; the body is not read.
Task<bool> probe_port(std::uint16_t port);

// Up to seconds × 10 health attempts, one spacing apart, and never past `seconds` from the start:
// true once the agent answers 2xx with its marker from a socket of this user. Another user's
// listener is not asked at all.
Task<bool> wait_agentd_healthy(int seconds);

// The value for ShellState.managed: false only for a reply naming the mode "byok". With the port
// held by another user, nothing is asked and the defaults hold (also for the flavor).
Task<bool> query_agentd_mode();

struct AgentdFlavor {
  std::string flavor = "managed";
  std::string build_repo_root;
};
Task<AgentdFlavor> query_agentd_flavor();

// How replies are read (pure, for the tasks above).
bool is_healthy_reply(int status, std::string_view body);
bool managed_from_mode_reply(std::string_view body);
AgentdFlavor flavor_from_mode_reply(std::string_view body);

}  // namespace pellum
