// Header checks: a header list is let through only when no name or value could end its line or
// start another (names are RFC 9110 tokens, values free of CR, LF, NUL and the other controls
// but tab); a refusal never shows a value.
#include "driver/fuzz_check.h"
#include "support/http.h"

#include <algorithm>

using namespace pellum;
using pellum::fuzz::as_text;

namespace {

bool is_token_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool may_go_on_the_wire(const http::Headers& headers) {
  return std::all_of(headers.begin(), headers.end(), [](const auto& header) {
    const auto& [name, value] = header;
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_byte(c); }) &&
           std::none_of(value.begin(), value.end(), [](char ch) {
             auto c = static_cast<unsigned char>(ch);
             return (c < 0x20 && c != '\t') || c == 0x7f;
           });
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Lines of "name:value"; a line without ":" is a name with an empty value. A NUL byte inside a
  // line stays part of it.
  http::Headers headers;
  std::string_view input = as_text(data, size);
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    const std::size_t colon = line.find(':');
    headers.emplace_back(std::string(line.substr(0, colon)),
                         colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1)));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  const auto error = http::header_error(headers);
  FUZZ_CHECK(error.has_value() != may_go_on_the_wire(headers), error ? "refused: " + *error : "let through");
  if (error) {
    // Built from a name and fixed words only, so no value can show.
    const bool known = *error == "invalid header name" ||
                       std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
                         return *error == "invalid header name \"" + header.first + "\"" ||
                                *error == "invalid header value for " + header.first;
                       });
    FUZZ_CHECK(known, "refused with \"" + *error + "\"");
  }
  return 0;
}
