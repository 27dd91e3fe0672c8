// The suggestion poller's cycle: fetching the agent's notices of the day, showing them and
// reporting them back as noticed.
#pragma once

#include <string>

#include "notify_poller/suggestion_poller.h"
#include "notify_poller/suggestion_replies.h"
#include "support/async.h"
#include "support/http.h"

namespace pellum {

// One cycle without the sleep before it.
Task<void> poll_suggestions_once(desktop::App& app, http::Client& client, const std::string& agent_base_url,
                                 const SuggestionPollerSettings& settings);

// Sleeps and runs a cycle, forever, with a client of its own.
Task<void> poll_suggestions(desktop::App& app, std::string agent_base_url, SuggestionPollerSettings settings);

}  // namespace pellum
