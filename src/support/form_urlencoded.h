// application/x-www-form-urlencoded as the WHATWG URL Standard defines it: the parser of query
// strings and form bodies into name-value pairs, and the serializer that writes them back.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellum::url {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits at "&" (empty pieces skipped) and at each piece's first "="; in names and values "+"
// becomes a space, then "%XX" is decoded (a "%" without two hex digits stays as it is), then the
// bytes are read as UTF-8 with U+FFFD for ill-formed sequences. Pairs keep their order.
FormPairs form_urlencoded_parse(std::string_view input);

// The byte serializer: ASCII letters and digits and "*", "-", ".", "_" as they are, space as
// "+", every other byte as "%XX" with upper-case hex.
std::string form_urlencoded_serialize_bytes(std::string_view bytes);

// "name=value" pairs joined by "&", each side through the byte serializer (UTF-8).
std::string form_urlencoded_serialize(const FormPairs& pairs);

}  // namespace pellum::url
