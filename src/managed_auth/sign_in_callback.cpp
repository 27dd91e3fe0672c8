#include "managed_auth/sign_in_callback.h"

#include <vector>

#include "support/form_urlencoded.h"
#include "support/text.h"

namespace pellum {
namespace {

// Decodes the code point starting at `i` of valid UTF-8 and advances `i` past it.
char32_t next_code_point(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length && i + k < s.size(); ++k) c = (c << 6) | (byte(i + k) & 0x3F);
  i += length;
  return c;
}

// Words separated by runs of Unicode white space; leading white space makes no empty word.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> found;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < line.size();) {
    size_t at = i;
    bool space = text::is_white_space(next_code_point(line, i));
    if (space && start != std::string_view::npos) {
      found.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) found.push_back(line.substr(start));
  return found;
}

std::string_view first_line(std::string_view text) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return text;
  std::string_view line = text.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string request_target(std::string_view request_text) {
  auto found = words(first_line(request_text));
  return found.size() < 2 ? std::string() : std::string(found[1]);
}

std::string_view target_query(std::string_view target) {
  size_t start = target.find('?');
  if (start == std::string_view::npos) return {};
  std::string_view rest = target.substr(start + 1);
  return rest.substr(0, rest.find('?'));
}

CallbackFields parse_callback(std::string_view bytes) {
  std::string target = request_target(text::lossy_utf8(bytes));
  CallbackFields fields;
  for (auto& [name, value] : url::form_urlencoded_parse(target_query(target))) {
    if (name == "session_token") fields.session_token = std::move(value);
    else if (name == "email") fields.email = std::move(value);
    else if (name == "state") fields.state = std::move(value);
  }
  return fields;
}

std::string signed_in_reply() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(SIGNED_IN_PAGE.size()) + "\r\n\r\n" + std::string(SIGNED_IN_PAGE);
}

}  // namespace pellum
