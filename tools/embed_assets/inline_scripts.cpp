/*
 * Walks an HTML string from left to right, skipping comments, and at each "<script" start tag
 * calls read_start_tag to find where the tag ends and whether it has a src attribute. The text up
 * to the next "</script" is kept when the tag has no src and the text is not empty.
 */
#include "inline_scripts.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace pellum::embed {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Case-insensitive search for an ASCII needle.
std::size_t ifind(std::string_view hay, std::string_view needle, std::size_t from) {
  // Only the hay is lowercased, so the needle must already be lowercase; from is the first
  // position tried.
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < needle.size() && match; ++j) match = lower(hay[i + j]) == needle[j];
    if (match) return i;
  }
  return std::string_view::npos;
}

// end stays npos when the input runs out before the tag's closing ">".
struct StartTag {
  std::size_t end = std::string_view::npos;  // just after ">"
  bool has_src = false;
};

// Reads the attributes of a start tag from just after its name.
StartTag read_start_tag(std::string_view html, std::size_t pos) {
  StartTag tag;
  while (pos < html.size()) {
    char c = html[pos];
    // A slash between attributes, or the slash of a self-closing tag, is skipped like whitespace.
    if (is_space(c) || c == '/') {
      ++pos;
      continue;
    }
    if (c == '>') {
      tag.end = pos + 1;
      return tag;
    }
    auto name_begin = pos;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '/' && html[pos] != '>' &&
           html[pos] != '=')
      ++pos;
    std::string name;
    for (auto ch : html.substr(name_begin, pos - name_begin)) name.push_back(lower(ch));
    // Names are compared lowercased, so SRC also counts, and so does a src with any value, even an
    // empty one.
    if (name == "src") tag.has_src = true;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_space(html[pos])) ++pos;
      // A quoted value runs to its matching quote, so a ">" inside quotes does not end the tag; an
      // unclosed quote uses up the rest of the input and leaves end at npos.
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        auto close = html.find(html[pos], pos + 1);
        pos = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  return tag;
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t pos = 0;
  while (pos < html.size()) {
    auto lt = html.find('<', pos);
    if (lt == std::string_view::npos) break;
    // A comment is skipped whole; an unclosed comment ends the scan.
    if (html.substr(lt).starts_with("<!--")) {
      auto close = html.find("-->", lt + 4);
      if (close == std::string_view::npos) break;
      pos = close + 3;
      continue;
    }
    auto after = lt + 7;  // "<script"
    // Near the end of the input the 7-character view is shorter and fails the match; "<SCRIPT>" is
    // accepted, "<scriptx" is not, because 'x' is not a space, '>' or '/'.
    if (ifind(html.substr(lt, 7), "<script", 0) != 0 || after >= html.size() ||
        !(is_space(html[after]) || html[after] == '>' || html[after] == '/')) {
      pos = lt + 1;
      continue;
    }
    auto tag = read_start_tag(html, after);
    // An unclosed start tag stops the scan, so no later script is returned.
    if (tag.end == std::string_view::npos) break;
    // Script text ends at the first "</script", whatever follows inside the script.
    auto close = ifind(html, "</script", tag.end);
    auto body_end = close == std::string_view::npos ? html.size() : close;
    auto body = html.substr(tag.end, body_end - tag.end);
    if (!tag.has_src && !body.empty()) scripts.push_back(body);
    if (close == std::string_view::npos) break;
    // Skips the 8 characters of "</script"; the rest of the end tag is then scanned as ordinary
    // text.
    pos = close + 8;
  }
  return scripts;
}

}  // namespace pellum::embed
