/*
 * Implements the argument accessors. find looks a key up only when the arguments are an object,
 * and value turns absence into the missing-key error. The typed accessors build on value and
 * report wrong types in describe_json's wording, wrapped by invalid. optional_string uses find
 * directly, so an absent or null key gives none instead of an error.
 */
#include "core/command.h"

#include "support/text.h"

namespace pellum {

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + text::to_json(value) + "`";
    case Json::value_t::number_float: return "floating point `" + text::to_json(value) + "`";
    // Strings get no backticks because to_json already quotes them: "a" reads as string "a".
    case Json::value_t::string: return "string " + text::to_json(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Any other kind, such as binary, reads as "value".
    default: return "value";
  }
}

std::string CommandArgs::invalid(std::string_view key, std::string_view message) const {
  return desktop::invalid_args(command_, key, message);
}

const Json* CommandArgs::find(std::string_view key) const {
  // Arguments that are not an object, such as an array or null, behave as if every key were
  // missing.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  return it == args_.end() ? nullptr : &*it;
}

std::expected<Json, std::string> CommandArgs::value(std::string_view key) const {
  const Json* v = find(key);
  // For command open and key url, the inner text is "command open missing required key url", which
  // invalid then wraps.
  if (!v) return std::unexpected(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
  return *v;
}

std::expected<std::string, std::string> CommandArgs::string(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::unexpected(v.error());
  if (!v->is_string()) return std::unexpected(invalid(key, "invalid type: " + describe_json(*v) + ", expected a string"));
  return v->get<std::string>();
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::unexpected(v.error());
  if (!v->is_boolean()) return std::unexpected(invalid(key, "invalid type: " + describe_json(*v) + ", expected a boolean"));
  return v->get<bool>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_string(std::string_view key) const {
  const Json* v = find(key);
  // Null counts as absent here, whereas value hands a present null back as the raw value.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(invalid(key, "invalid type: " + describe_json(*v) + ", expected a string"));
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<std::vector<std::uint8_t>, std::string> CommandArgs::bytes(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::unexpected(v.error());
  if (!v->is_array()) return std::unexpected(invalid(key, "invalid type: " + describe_json(*v) + ", expected a sequence"));
  std::vector<std::uint8_t> out;
  // One byte per element; the first bad element ends the read, and no partial bytes are returned.
  out.reserve(v->size());
  for (const auto& element : *v) {
    // Negative numbers stored as signed integers are excluded here, so get<uint64_t> only sees
    // non-negative values.
    if (element.is_number_unsigned() || (element.is_number_integer() && element.get<std::int64_t>() >= 0)) {
      auto n = element.get<std::uint64_t>();
      if (n <= 255) {
        out.push_back(static_cast<std::uint8_t>(n));
        continue;
      }
      // E.g. 300 gives "invalid value: integer `300`, expected u8".
      return std::unexpected(invalid(key, "invalid value: " + describe_json(element) + ", expected u8"));
    }
    // A negative integer such as -1 is an invalid value; a float such as 1.5, or any non-number,
    // reaches the type error below.
    if (element.is_number_integer())
      return std::unexpected(invalid(key, "invalid value: " + describe_json(element) + ", expected u8"));
    return std::unexpected(invalid(key, "invalid type: " + describe_json(element) + ", expected u8"));
  }
  return out;
}

}  // namespace pellum
