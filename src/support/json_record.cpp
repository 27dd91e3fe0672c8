#include "support/json_record.h"

#include <set>

namespace pellum::json_record {
namespace {

using nlohmann::json;
using Event = json::parse_event_t;

// Thrown from the parser's callback to stop at once; the parser holds nothing that leaks.
struct TooDeep {};
struct Repeated {
  std::string key;
};

bool opens(Event event) { return event == Event::object_start || event == Event::array_start; }

// Parses `text`, handing every parser event to `watch`, which may throw Repeated.
template <class Watch>
std::expected<json, std::string> parse_watched(std::string_view text, Watch&& watch) {
  auto callback = [&](int depth, Event event, json& parsed) {
    // `depth` counts the containers around the one that opens here.
    if (opens(event) && depth >= static_cast<int>(MAX_DEPTH)) throw TooDeep{};
    watch(event, parsed);
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const TooDeep&) {
    return std::unexpected("nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
  } catch (const Repeated& repeated) {
    return std::unexpected("duplicate field `" + repeated.key + "`");
  }
}

// The parser would skip a byte-order mark; only JSON white space may precede a strict value.
bool starts_with_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }
std::unexpected<std::string> bom_refused() { return std::unexpected(std::string("expected value at line 1 column 1")); }

// Follows the parse of a record: which open containers are records (or lists of records) of the
// schema, so that repeated keys are refused in those and nowhere else.
class RecordWatch {
 public:
  explicit RecordWatch(std::span<const Field> fields) : top_(fields) {}

  void operator()(Event event, const json& parsed) {
    switch (event) {
      case Event::object_start:
      case Event::array_start: open(event == Event::object_start); break;
      case Event::object_end:
      case Event::array_end:
        open_.pop_back();
        element_done();
        break;
      case Event::key:
        if (auto& frame = open_.back(); frame.role == Role::record) {
          frame.key = parsed.get<std::string>();
          if (!frame.keys.insert(frame.key).second) throw Repeated{frame.key};
        }
        break;
      case Event::value: element_done(); break;
    }
  }

 private:
  enum class Role { other, record, list };
  struct Frame {
    Role role;
    bool object;
    std::span<const Field> fields;
    std::set<std::string> keys;
    std::string key;        // the key whose value comes next (objects)
    std::size_t index = 0;  // of the element that comes next (arrays)
  };

  // The field whose value is about to come inside `record`.
  static const Field* current_field(const Frame& record) {
    if (!record.object) return record.index < record.fields.size() ? &record.fields[record.index] : nullptr;
    for (const auto& field : record.fields)
      if (field.name == record.key) return &field;
    return nullptr;
  }

  void open(bool object) {
    Frame frame{Role::other, object, {}, {}, {}, 0};
    if (open_.empty()) {
      frame.role = Role::record;
      frame.fields = top_;
    } else if (const Frame& parent = open_.back(); parent.role == Role::list) {
      frame.role = Role::record;
      frame.fields = parent.fields;
    } else if (parent.role == Role::record) {
      if (const Field* field = current_field(parent); field && !field->items.empty() && !object) {
        frame.role = Role::list;
        frame.fields = field->items;
      }
    }
    open_.push_back(std::move(frame));
  }

  void element_done() {
    if (!open_.empty() && !open_.back().object) ++open_.back().index;
  }

  std::span<const Field> top_;
  std::vector<Frame> open_;
};

std::expected<std::vector<json>, std::string> values_of(const json& record, std::span<const Field> fields);

// A list field's elements, each a record of `items`, as arrays of their field values.
std::expected<json, std::string> list_values(const json& list, std::span<const Field> items) {
  if (!list.is_array()) return list;  // the wrong type is the caller's to report
  json out = json::array();
  for (const auto& element : list) {
    auto values = values_of(element, items);
    if (!values) return std::unexpected(values.error());
    out.push_back(json(std::move(*values)));
  }
  return out;
}

std::expected<std::vector<json>, std::string> values_of(const json& record, std::span<const Field> fields) {
  const bool object = record.is_object();
  if (!object && !record.is_array()) return std::unexpected(std::string("invalid type: expected a record"));
  if (!object && record.size() > fields.size())
    return std::unexpected("invalid length " + std::to_string(record.size()) + ", expected " +
                           std::to_string(fields.size()) + " elements");
  std::vector<json> values;
  values.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    const json* found = nullptr;
    if (object) {
      if (auto it = record.find(std::string(field.name)); it != record.end()) found = &*it;
    } else if (i < record.size()) {
      found = &record[i];
    }
    if (!found && !field.default_value) {
      if (object) return std::unexpected("missing field `" + std::string(field.name) + "`");
      return std::unexpected("invalid length " + std::to_string(record.size()) + ", expected " +
                             std::to_string(fields.size()) + " elements");
    }
    if (!found) {
      values.push_back(*field.default_value);
    } else if (!field.items.empty()) {
      auto list = list_values(*found, field.items);
      if (!list) return std::unexpected(list.error());
      values.push_back(std::move(*list));
    } else {
      values.push_back(*found);
    }
  }
  return values;
}

}  // namespace

std::expected<json, std::string> parse(std::string_view text) {
  return parse_watched(text, [](Event, const json&) {});
}

std::expected<json, std::string> parse_strict(std::string_view text) {
  if (starts_with_bom(text)) return bom_refused();
  std::vector<std::set<std::string>> open_objects;
  return parse_watched(text, [&](Event event, const json& parsed) {
    switch (event) {
      case Event::object_start: open_objects.emplace_back(); break;
      case Event::object_end: open_objects.pop_back(); break;
      case Event::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!open_objects.back().insert(key).second) throw Repeated{key};
        break;
      }
      default: break;
    }
  });
}

std::expected<std::vector<json>, std::string> read(std::string_view text, std::span<const Field> fields) {
  if (starts_with_bom(text)) return bom_refused();
  auto parsed = parse_watched(text, RecordWatch(fields));
  if (!parsed) return std::unexpected(parsed.error());
  return values_of(*parsed, fields);
}

}  // namespace pellum::json_record
