// The start of the suggestion poller: a detached task that shows the local agent's notices of
// the day as system notifications and tells the agent which ones it showed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "desktop/desktop.h"

namespace pellum {

inline constexpr int SUGGESTION_POLL_PERIOD_S = 120;
// The local agent answers at once or not at all: each request, connecting included, gets this.
inline constexpr std::chrono::seconds SUGGESTION_REQUEST_TIMEOUT{10};
// A larger reply fails as a read (counted after decoding).
inline constexpr std::size_t SUGGESTION_REPLY_MAX_BODY = 8 * 1024 * 1024;

struct SuggestionPollerSettings {
  // Slept before every cycle, the first one included.
  std::chrono::milliseconds period = std::chrono::seconds(SUGGESTION_POLL_PERIOD_S);
  // Bounds each request, so an agent that never answers cannot hold up every later cycle.
  std::chrono::milliseconds request_timeout = SUGGESTION_REQUEST_TIMEOUT;
};

// `agent_base_url` such as "http://127.0.0.1:8767".
void start_suggestion_poller(desktop::App& app, std::string agent_base_url);
void start_suggestion_poller(desktop::App& app, std::string agent_base_url, SuggestionPollerSettings settings);

}  // namespace pellum
