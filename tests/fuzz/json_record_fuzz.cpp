// The record reader: any text is a value or a refusal, never an exception; an accepted value
// nests no deeper than outside input may (512 levels), has no repeated key, and its compact
// text reads back as the same value. The record form fills every field or says why not, and
// reads nothing deeper either.
#include "driver/fuzz_check.h"
#include "driver/json_shape.h"
#include "support/json_record.h"
#include "support/text.h"

#include <array>
#include <vector>

using namespace pellum;
using pellum::fuzz::as_text;

namespace {

const std::array<json_record::Field, 3> kFields = {{
    {"name"},
    {"enabled", nlohmann::json(false)},
    {"items", nlohmann::json::array()},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  std::expected<nlohmann::json, std::string> value;
  try {
    value = json_record::parse_strict(text);
  } catch (...) {
    FUZZ_CHECK(false, "parse_strict threw on \"" + std::string(text) + "\"");
  }
  if (value) {
    const fuzz::JsonShape shape = fuzz::json_shape(text);
    FUZZ_CHECK(shape.valid, "accepted text that is no JSON");
    FUZZ_CHECK(shape.depth <= fuzz::kMaxJsonDepth, "accepted a value " + std::to_string(shape.depth) + " levels deep");
    FUZZ_CHECK(!shape.repeated_key, "accepted an object with a repeated key");
    const std::string compact = text::to_json(*value);
    auto again = json_record::parse_strict(compact);
    FUZZ_CHECK(again.has_value(), "\"" + compact + "\" refused: " + again.error());
    FUZZ_CHECK(*again == *value, "\"" + compact + "\" reads as another value");
  } else {
    FUZZ_CHECK(!value.error().empty(), "empty refusal for \"" + std::string(text) + "\"");
  }

  std::expected<std::vector<nlohmann::json>, std::string> record;
  try {
    record = json_record::read(text, kFields);
  } catch (...) {
    FUZZ_CHECK(false, "read threw on \"" + std::string(text) + "\"");
  }
  if (record) {
    // A record may hold repeated keys inside values it skips, but never deep text.
    const fuzz::JsonShape shape = fuzz::json_shape(text);
    FUZZ_CHECK(shape.valid && shape.depth <= fuzz::kMaxJsonDepth, "a record from text nested too deep or no JSON");
    FUZZ_CHECK(record->size() == kFields.size(), "a record without all its fields");
  }
  return 0;
}
