// Text helpers: Unicode white space, UTF-8 validity, lossy decoding, and JSON text that never
// throws on bad UTF-8.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace pellum::text {

// True when the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `s` without Unicode White_Space at both ends (invalid UTF-8 is left as it is).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

bool is_valid_utf8(std::string_view s);

// The code point that starts at `s[at]`, advancing `at` past it. An ill-formed sequence (overlong
// forms, surrogates, values above U+10FFFF, cut-off or stray bytes) gives U+FFFD and advances
// past its maximal subpart, as `lossy_utf8` replaces it.
char32_t next_code_point(std::string_view s, size_t& at);

// `s` with every ill-formed UTF-8 sequence replaced by U+FFFD (maximal subparts, as the
// Unicode Standard recommends).
std::string lossy_utf8(std::string_view s);

// Compact JSON text; invalid UTF-8 in strings is replaced by U+FFFD instead of throwing.
std::string to_json(const nlohmann::json& value);
std::string to_json(const nlohmann::ordered_json& value);
// A JSON string literal of `s` (same replacement rule).
std::string to_json(const std::string& s);
// Pretty JSON text (two-space indent), same replacement rule.
std::string to_json_pretty(const nlohmann::json& value);

// Removes every trailing `c`.
std::string_view trim_trailing(std::string_view s, char c);

}  // namespace pellum::text
