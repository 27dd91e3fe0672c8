/*
 * Spawns poll_suggestions on the runtime as the "suggestion poller" task; the two-argument
 * overload uses default settings (120-second period, 10-second request limit).
 */
#include "notify_poller/suggestion_poller.h"

#include "notify_poller/suggestions.h"

namespace pellum {

void start_suggestion_poller(desktop::App& app, std::string agent_base_url) {
  start_suggestion_poller(app, std::move(agent_base_url), SuggestionPollerSettings{});
}

void start_suggestion_poller(desktop::App& app, std::string agent_base_url, SuggestionPollerSettings settings) {
  runtime::spawn(poll_suggestions(app, std::move(agent_base_url), settings), "suggestion poller");
}

}  // namespace pellum
