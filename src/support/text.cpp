/*
 * Handles UTF-8-aware trimming, validation and lossy repair, plus JSON output that substitutes bad
 * UTF-8 instead of throwing. decode accepts exactly one well-formed sequence, and maximal_subpart
 * measures how far an ill-formed one reaches. next_code_point and lossy_utf8 use the two together,
 * turning each maximal subpart into one U+FFFD. The trims treat invalid bytes as content: they
 * stop at them or keep them.
 */
#include "support/text.h"

#include <nlohmann/json.hpp>

namespace pellum::text {
namespace {

// Decodes one well-formed UTF-8 sequence at `s[i]`; returns its length or 0 when ill-formed.
size_t decode(std::string_view s, size_t i, char32_t& out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) { out = c; return 1; }
  size_t n;
  char32_t cp;
  // lo and hi bound the second byte only. After E0 it must be at least A0 (no overlong form),
  // after ED at most 9F (no surrogates), after F0 at least 90, and after F4 at most 8F (nothing
  // above U+10FFFF). Later bytes accept any continuation byte.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0, C1 and F5..FF are never lead bytes, and neither are stray continuation bytes; all of these
  // return 0.
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3; cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4; cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else return 0;
  for (size_t k = 1; k < n; ++k) {
    // A sequence cut off by the end of the text is ill-formed.
    if (i + k >= s.size()) return 0;
    unsigned char cc = b(i + k);
    if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xBF)) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  out = cp;
  return n;
}

// Length of the maximal subpart of an ill-formed sequence at `s[i]` (at least 1).
size_t maximal_subpart(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
  else return 1;
  // k counts the lead byte and each continuation byte that would have been valid in its place. E2
  // 82 followed by 'A' gives 2, so one U+FFFD replaces both bytes and 'A' is kept.
  size_t k = 1;
  for (; k < n && i + k < s.size(); ++k) {
    unsigned char cc = b(i + k);
    if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xBF)) break;
  }
  return k;
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // Besides the listed code points, the range U+2000..U+200A is white space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t n = decode(s, i, cp);
    // Stops at the first invalid byte, so white space after it stays.
    if (n == 0 || !is_white_space(cp)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward, remembering where the last non-space sequence ended.
  size_t i = 0, end = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t n = decode(s, i, cp);
    // An invalid byte counts as content and moves `end` past itself, so trailing invalid bytes are
    // never trimmed.
    if (n == 0) { i += 1; end = i; continue; }
    i += n;
    if (!is_white_space(cp)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

char32_t next_code_point(std::string_view s, size_t& at) {
  char32_t cp;
  if (size_t n = decode(s, at, cp)) {
    at += n;
    return cp;
  }
  at += maximal_subpart(s, at);
  return U'\uFFFD';
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decode(s, i, cp);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // U+FFFD in UTF-8.
      out.append("\xEF\xBF\xBD");
      i += maximal_subpart(s, i);
    }
  }
  return out;
}

std::string to_json(const nlohmann::json& value) {
  // Indent -1 gives compact text, and ensure_ascii false writes valid non-ASCII as raw UTF-8. The
  // replace handler puts U+FFFD where invalid bytes would otherwise throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_json(const std::string& s) { return to_json(nlohmann::json(s)); }

std::string to_json_pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string_view trim_trailing(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

}  // namespace pellum::text
