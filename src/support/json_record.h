// The one reader of JSON from outside the shell (files, HTTP bodies, frames, page calls), and of
// the fixed records among it. Every parse here stops at MAX_DEPTH levels of nesting, so nothing
// that walks a parsed value recursively afterwards (copies, dump()) can exhaust the stack.
//
// A record is a JSON object with the field names as keys or a JSON array of the field values in
// field order; white space may surround it, anything else after it is refused. In the object form
// a key that occurs twice among the record's own keys is refused; other keys are skipped whatever
// their values hold.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellum::json_record {

// Levels of nesting taken at most: "[[1]]" has two.
inline constexpr std::size_t MAX_DEPTH = 512;

struct Field {
  std::string_view name;
  // None: the field is required. Otherwise the value used when the field is absent (missing key,
  // or an array that ends before it).
  std::optional<nlohmann::json> default_value = std::nullopt;
  // Set for a field that holds a list of records of these fields. Each element of such a list is
  // read as a record too and comes back as the array of its field values (defaults filled in).
  std::span<const struct Field> items = {};
};

// The field values in field order (defaults filled in), or the reason the text is refused.
// Types are the caller's to check.
std::expected<std::vector<nlohmann::json>, std::string> read(std::string_view text,
                                                             std::span<const Field> fields);

// Parses one JSON document, refusing repeated keys at any depth and trailing text.
std::expected<nlohmann::json, std::string> parse_strict(std::string_view text);

// Parses one JSON document as nlohmann::json::parse does (a repeated key keeps its last value;
// trailing text is refused), within MAX_DEPTH.
std::expected<nlohmann::json, std::string> parse(std::string_view text);

}  // namespace pellum::json_record
