// The shape of a JSON text, for targets whose property is a limit on outside input: how deep it
// nests and whether an object repeats a key. A SAX pass that keeps no values, so a deep text
// costs the checker no stack.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pellum::fuzz {

// Outside input nests at most this deep ("[[]]" is two levels).
inline constexpr int kMaxJsonDepth = 512;

struct JsonShape {
  bool valid = false;
  int depth = 0;  // 0 for a scalar
  bool repeated_key = false;
};

inline JsonShape json_shape(std::string_view text) {
  using json = nlohmann::json;
  struct Walk : json::json_sax_t {
    JsonShape shape;
    std::vector<std::set<std::string>> keys;  // one per open object
    int depth = 0;
    bool open() { shape.depth = std::max(shape.depth, ++depth); return true; }
    bool close() { --depth; return true; }
    bool start_object(std::size_t) override { keys.emplace_back(); return open(); }
    bool end_object() override { keys.pop_back(); return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool key(json::string_t& k) override {
      if (!keys.back().insert(k).second) shape.repeated_key = true;
      return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(json::number_integer_t) override { return true; }
    bool number_unsigned(json::number_unsigned_t) override { return true; }
    bool number_float(json::number_float_t, const json::string_t&) override { return true; }
    bool string(json::string_t&) override { return true; }
    bool binary(json::binary_t&) override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } walk;
  walk.shape.valid = json::sax_parse(text.begin(), text.end(), &walk);
  return walk.shape;
}

}  // namespace pellum::fuzz
