// The local agent's notices of the day read as records, and the notification body taken from a
// notice: pure functions of text, with nothing of HTTP or the application.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pellum {

struct SuggestionNotice {
  std::string id;
  std::string title;
  std::string start;
  std::string body;
};

// {"notices": [SuggestionNotice...]} or its array form; the reason when it is refused.
std::expected<std::vector<SuggestionNotice>, std::string> parse_suggestion_notices(std::string_view body);

// Bytes 11 to 15 of `start` (the "hh:mm" of an ISO 8601 date-time) when it is long enough and
// neither end cuts a UTF-8 character; else "".
std::string clock_part(std::string_view start);

// `body` when it is not empty, else the clock part of `start`.
std::string notification_body(const SuggestionNotice& notice);

}  // namespace pellum
