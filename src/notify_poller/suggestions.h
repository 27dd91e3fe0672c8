// The suggestion poller's cycle: the agent's notices as records, the notification body taken
// from a notice, and one cycle of fetching, showing and reporting the notices.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "notify_poller/suggestion_poller.h"
#include "support/async.h"
#include "support/http.h"

namespace pellum {

struct SuggestionNotice {
  std::string id;
  std::string title;
  std::string start;
  std::string body;
};

std::expected<std::vector<SuggestionNotice>, std::string> parse_suggestion_notices(std::string_view body);

// Bytes 11 to 15 of `start` (the "hh:mm" of an ISO 8601 date-time) when it is long enough and
// neither end cuts a UTF-8 character; else "".
std::string clock_part(std::string_view start);

// `body` when it is not empty, else the clock part of `start`.
std::string notification_body(const SuggestionNotice& notice);

// One cycle without the sleep before it.
Task<void> poll_suggestions_once(desktop::App& app, http::Client& client, const std::string& agent_base_url,
                                 const SuggestionPollerSettings& settings);

// Sleeps and runs a cycle, forever, with a client of its own.
Task<void> poll_suggestions(desktop::App& app, std::string agent_base_url, SuggestionPollerSettings settings);

}  // namespace pellum
