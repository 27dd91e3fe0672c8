// Form coding: the parsed pairs are UTF-8, and serialising them and parsing the result gives the
// same pairs; the serialisation of those is stable.
#include "driver/fuzz_check.h"
#include "support/form_urlencoded.h"
#include "support/text.h"

using namespace pellum;
using pellum::fuzz::as_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = as_text(data, size);
  const url::FormPairs pairs = url::form_urlencoded_parse(input);
  for (const auto& [name, value] : pairs)
    FUZZ_CHECK(text::is_valid_utf8(name) && text::is_valid_utf8(value), "ill-formed UTF-8 from \"" + std::string(input) + "\"");

  const std::string serialized = url::form_urlencoded_serialize(pairs);
  FUZZ_CHECK(serialized.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._+%=&") ==
                 std::string::npos,
             "serialised \"" + serialized + "\"");
  const url::FormPairs reparsed = url::form_urlencoded_parse(serialized);
  FUZZ_CHECK(reparsed == pairs, "\"" + std::string(input) + "\" -> \"" + serialized + "\" parses to other pairs");
  FUZZ_CHECK(url::form_urlencoded_serialize(reparsed) == serialized, "unstable serialisation of \"" + serialized + "\"");

  // The byte serializer keeps every byte (no UTF-8 step in between).
  const std::string bytes = url::form_urlencoded_serialize_bytes(input);
  const url::FormPairs one = url::form_urlencoded_parse("x=" + bytes);
  FUZZ_CHECK(one.size() == 1 && one[0].second == text::lossy_utf8(input), "bytes \"" + std::string(input) + "\"");
  return 0;
}
