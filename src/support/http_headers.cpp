// Header checks done before a request reaches curl, which would pass CR/LF through verbatim and
// so let a value smuggle extra header lines.
#include <algorithm>

#include "support/http.h"

namespace pellum::http {
namespace {

// tchar of RFC 9110, section 5.6.2: ASCII only, whatever locale the process runs under (GTK
// sets the user's, where std::isalnum may take bytes from 0x80 up for letters).
bool is_tchar(unsigned char c) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alnum || extra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

// Bytes from 0x80 up are let through as obs-text; only controls other than tab are refused.
bool is_field_value(std::string_view s) {
  return std::ranges::none_of(s, [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

bool is_printable_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

std::optional<std::string> header_error(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) {
      // A name that could break the one-line text is left out of it.
      if (name.empty() || !is_printable_ascii(name)) return "invalid header name";
      return "invalid header name \"" + name + "\"";
    }
    if (!is_field_value(value)) return "invalid header value for " + name;
  }
  return std::nullopt;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  auto same = [](std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
  };
  for (const auto& [n, v] : headers)
    if (same(n, name)) return v;
  return std::nullopt;
}

}  // namespace pellum::http
