/*
 * Pulls the callback's fields out of raw request bytes without an HTTP parser. The first line is
 * split into words and the second word is taken as the target. The text after the target's first
 * "?" is parsed as a form, and only three names are kept. Replies are a fixed 200 response whose
 * length is the page's byte count.
 */
#include "managed_auth/sign_in_callback.h"

#include <vector>

#include "support/form_urlencoded.h"
#include "support/text.h"

namespace pellum {
namespace {

// Words separated by runs of Unicode white space; leading white space makes no empty word.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> found;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < line.size();) {
    size_t at = i;
    // Strict decoding: an overlong form such as C0 A0 is no space, only U+0020 itself is.
    bool space = text::is_white_space(text::next_code_point(line, i));
    // `at` is where the space began, so the word never includes it, however many bytes that space
    // took.
    if (space && start != std::string_view::npos) {
      found.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  // A word that runs to the end of the line has no closing space to push it.
  if (start != std::string_view::npos) found.push_back(line.substr(start));
  return found;
}

std::string_view first_line(std::string_view text) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return text;
  std::string_view line = text.substr(0, end);
  // Drops the CR of a CRLF line end before the words are split.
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
  // Example: "/callback?state=a?b" gives "state=a"; anything after a second "?" is ignored.
  return rest.substr(0, rest.find('?'));
}

CallbackFields parse_callback(std::string_view bytes) {
  // Invalid UTF-8 is replaced before splitting, so the word scan always sees decodable text.
  std::string target = request_target(text::lossy_utf8(bytes));
  CallbackFields fields;
  for (auto& [name, value] : url::form_urlencoded_parse(target_query(target))) {
    if (name == "session_token") fields.session_token = std::move(value);
    else if (name == "email") fields.email = std::move(value);
    else if (name == "state") fields.state = std::move(value);
  }
  return fields;
}

namespace {

std::string page_reply(std::string_view page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\n\r\n" + std::string(page);
}

}  // namespace

std::string signed_in_reply() { return page_reply(SIGNED_IN_PAGE); }

std::string sign_in_failed_reply() { return page_reply(SIGN_IN_FAILED_PAGE); }

}  // namespace pellum
