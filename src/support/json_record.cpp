#include "support/json_record.h"

#include <set>
#include <type_traits>

namespace pellum::json_record {
namespace {

using nlohmann::json;
using Event = json::parse_event_t;

// Thrown from the builder's handlers to stop at once; the parser holds nothing that leaks.
struct TooDeep {};
struct Repeated {
  std::string key;
};

// Builds the value from the parser's events, handing each to `watch` (which may throw Repeated)
// on the way. nlohmann's own callback parser looks through a container's elements each time one
// of them ends, which makes an array of n objects cost n squared; this builder does not.
template <class Watch>
class WatchedBuilder {
 public:
  explicit WatchedBuilder(Watch& watch) : watch_(watch) {}

  bool null() { return value(json(nullptr)); }
  bool boolean(bool v) { return value(json(v)); }
  bool number_integer(json::number_integer_t v) { return value(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return value(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return value(json(v)); }
  bool string(json::string_t& v) { return value(json(std::move(v))); }
  bool binary(json::binary_t& v) { return value(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object(), Event::object_start); }
  bool start_array(std::size_t) { return open(json::array(), Event::array_start); }
  bool end_object() { return close(Event::object_end); }
  bool end_array() { return close(Event::array_end); }
  bool key(json::string_t& name) {
    json key(std::move(name));
    watch_(Event::key, key);
    key_ = key.get<std::string>();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    error_ = e.what();
    return false;
  }

  json& result() { return root_; }
  const std::string& error() const { return error_; }

 private:
  json* place(json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool value(json v) {
    json* placed = place(std::move(v));
    watch_(Event::value, *placed);
    return true;
  }
  bool open(json container, Event event) {
    // The containers around the one that opens here.
    if (open_.size() >= MAX_DEPTH) throw TooDeep{};
    watch_(event, container);
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close(Event event) {
    json* done = open_.back();
    open_.pop_back();
    watch_(event, *done);
    return true;
  }

  Watch& watch_;
  json root_;
  std::vector<json*> open_;  // each container's place stays put while it is open
  std::string key_;
  std::string error_;
};

// Parses `text`, handing every parser event to `watch`, which may throw Repeated.
template <class Watch>
std::expected<json, std::string> parse_watched(std::string_view text, Watch&& watch) {
  WatchedBuilder<std::remove_reference_t<Watch>> builder(watch);
  try {
    if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false))
      return std::unexpected(builder.error());
  } catch (const TooDeep&) {
    return std::unexpected("nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
  } catch (const Repeated& repeated) {
    return std::unexpected("duplicate field `" + repeated.key + "`");
  }
  return std::move(builder.result());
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
