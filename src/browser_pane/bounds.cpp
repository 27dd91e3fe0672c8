/*
 * Decodes the pane rectangle in three passes: parse the text as JSON, check its shape (an object,
 * or an array of exactly four), then let the record reader pick the four fields by name or
 * position and require each to be a number. deserialize_bounds turns a value back into text so
 * both entry points share one path.
 */
#include "browser_pane/bounds.h"

#include <array>

#include "shell/command.h"
#include "support/json_record.h"
#include "support/text.h"

namespace pellum::browser_pane {
namespace {

constexpr std::array<json_record::Field, 4> FIELDS{{{"x"}, {"y"}, {"width"}, {"height"}}};

std::string describe(const nlohmann::json& value) { return describe_json(desktop::Json(value)); }

// The record reader leaves the shape's wording to us; these name the record being read.
std::expected<void, std::string> check_shape(const nlohmann::json& value) {
  // Any other array length is refused here with the struct's name, e.g. [1,2,3] gives "invalid
  // length 3, expected struct Bounds with 4 elements".
  if (value.is_array() && value.size() != FIELDS.size())
    return std::unexpected("invalid length " + std::to_string(value.size()) +
                           ", expected struct Bounds with 4 elements");
  if (!value.is_object() && !value.is_array())
    return std::unexpected("invalid type: " + describe(value) + ", expected struct Bounds");
  return {};
}

}  // namespace

std::expected<Bounds, std::string> read_bounds(std::string_view text) {
  auto parsed = json_record::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto shape = check_shape(*parsed); !shape) return std::unexpected(shape.error());
  auto values = json_record::read(text, FIELDS);
  if (!values) return std::unexpected(values.error());
  std::array<double, 4> numbers{};
  for (size_t i = 0; i < numbers.size(); ++i) {
    const auto& v = (*values)[i];
    // Fields are checked in FIELDS order, so the first non-number among x, y, width and height is
    // the one reported.
    if (!v.is_number()) return std::unexpected("invalid type: " + describe(v) + ", expected f64");
    numbers[i] = v.get<double>();
  }
  return Bounds{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::expected<Bounds, std::string> deserialize_bounds(const desktop::Json& value) {
  return read_bounds(text::to_json(value));
}

}  // namespace pellum::browser_pane
