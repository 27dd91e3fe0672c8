#include "support/json_record.h"

#include <set>

namespace pellum::json_record {

std::expected<nlohmann::json, std::string> parse_strict(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start: open_objects.emplace_back(); break;
      case E::object_end: if (!open_objects.empty()) open_objects.pop_back(); break;
      case E::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!open_objects.empty() && !open_objects.back().insert(key).second && duplicate.empty())
          duplicate = key;
        break;
      }
      default: break;
    }
    return true;
  };
  // The parser would skip a byte-order mark; only JSON white space may precede the value.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text.begin(), text.end(), callback, true, false);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
  return value;
}

std::expected<std::vector<nlohmann::json>, std::string> read(std::string_view text,
                                                             std::span<const Field> fields) {
  auto parsed = parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  std::vector<nlohmann::json> values;
  values.reserve(fields.size());
  if (parsed->is_object()) {
    for (const auto& field : fields) {
      auto it = parsed->find(std::string(field.name));
      if (it != parsed->end()) values.push_back(*it);
      else if (field.default_value) values.push_back(*field.default_value);
      else return std::unexpected("missing field `" + std::string(field.name) + "`");
    }
    return values;
  }
  if (parsed->is_array()) {
    if (parsed->size() > fields.size())
      return std::unexpected("invalid length " + std::to_string(parsed->size()) + ", expected " +
                             std::to_string(fields.size()) + " elements");
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i < parsed->size()) values.push_back((*parsed)[i]);
      else if (fields[i].default_value) values.push_back(*fields[i].default_value);
      else return std::unexpected("invalid length " + std::to_string(parsed->size()) +
                                  ", expected " + std::to_string(fields.size()) + " elements");
    }
    return values;
  }
  return std::unexpected(std::string("invalid type: expected a record"));
}

}  // namespace pellum::json_record
