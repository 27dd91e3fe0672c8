// The one reader of fixed records from files and replies: a JSON object with the field names as
// keys (other keys ignored, a repeated key refused) or a JSON array of the field values in field
// order; white space may surround the value, anything else after it is refused.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellum::json_record {

struct Field {
  std::string_view name;
  // None: the field is required. Otherwise the value used when the field is absent (missing key,
  // or an array that ends before it).
  std::optional<nlohmann::json> default_value = std::nullopt;
};

// The field values in field order (defaults filled in), or the reason the text is refused.
// Types are the caller's to check.
std::expected<std::vector<nlohmann::json>, std::string> read(std::string_view text,
                                                             std::span<const Field> fields);

// Parses one JSON document, refusing repeated keys at any depth and trailing text.
std::expected<nlohmann::json, std::string> parse_strict(std::string_view text);

}  // namespace pellum::json_record
