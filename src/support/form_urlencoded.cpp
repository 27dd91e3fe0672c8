/*
 * Parses and writes application/x-www-form-urlencoded text as a list of name/value pairs, using
 * the url module's percent coding with the form set and plus for space.
 */
#include "support/form_urlencoded.h"

#include "support/text.h"
#include "support/url.h"

#include <algorithm>

namespace pellum::url {
namespace {

std::string decode_part(std::string_view part) {
  std::string plus_as_space(part);
  // Plus becomes space before percent-decoding, so an encoded %2B still decodes to a plus.
  std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
  return text::lossy_utf8(percent_decode(plus_as_space));
}

}  // namespace

FormPairs form_urlencoded_parse(std::string_view input) {
  FormPairs pairs;
  std::size_t start = 0;
  // Using `<=` lets an input ending in '&' reach a final empty piece. That piece is skipped like
  // any empty one, so "a=1&&b" gives two pairs.
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    std::size_t end = amp == std::string_view::npos ? input.size() : amp;
    std::string_view piece = input.substr(start, end - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string_view name = eq == std::string_view::npos ? piece : piece.substr(0, eq);
      // A piece without '=' is a name with an empty value; only the first '=' splits, so "k=a=b"
      // gives k and "a=b".
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(decode_part(name), decode_part(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

std::string form_urlencoded_serialize_bytes(std::string_view bytes) {
  return percent_encode(bytes, PercentEncodeSet::form_urlencoded, /*space_as_plus=*/true);
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Pairs are joined by '&', and every pair gets its '=' even when the value is empty.
    if (!out.empty()) out += '&';
    percent_encode_append(out, name, PercentEncodeSet::form_urlencoded, true);
    out += '=';
    percent_encode_append(out, value, PercentEncodeSet::form_urlencoded, true);
  }
  return out;
}

}  // namespace pellum::url
