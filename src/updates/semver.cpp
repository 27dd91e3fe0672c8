/*
 * Parses version text into a numeric core, pre-release identifiers and build metadata, renders it
 * back, and ranks two versions. parse works from the right: build metadata after the first '+',
 * then pre-release after the first '-' of what remains, then exactly three dot-separated numbers.
 * Any bad part rejects the whole text with the same message.
 */
#include "updates/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace pellum::semver {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    // Empty parts are kept, so "1..2" yields "1", "" and "2", and callers reject the empty one
    // because it is neither digits nor an identifier.
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A numeric identifier: digits without a leading zero (except "0" itself).
std::expected<std::uint64_t, std::string> number(std::string_view s, std::string_view text) {
  std::uint64_t value = 0;
  // This is checked separately because from_chars would read "01" as 1.
  bool leading_zero = s.size() > 1 && s[0] == '0';
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // is_digits refuses an empty part, ec catches a value above the 64-bit range, and the end check
  // catches trailing characters.
  if (!is_digits(s) || leading_zero || ec != std::errc() || end != s.data() + s.size())
    return std::unexpected("invalid version \"" + std::string(text) + "\"");
  return value;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = is_digits(a), b_num = is_digits(b);
  if (a_num && b_num) {
    // For example, "10" against "9" compares sizes 2 and 1 and ranks "10" higher, although it
    // sorts lower as a string.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a <=> b;
  }
  // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

std::string Version::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // The first identifier follows '-' and the rest follow '.', so {"beta","2"} renders as
  // "-beta.2".
  for (size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::expected<Version, std::string> parse(std::string_view text) {
  auto invalid = [&] { return std::unexpected("invalid version \"" + std::string(text) + "\""); };
  std::string_view rest = text;
  Version v;
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    for (auto part : split_dots(v.build))
      if (!is_identifier(part)) return invalid();
    rest = rest.substr(0, plus);
  }
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split_dots(rest.substr(dash + 1))) {
      // A numeric pre-release identifier with a leading zero, such as "01", is refused, while "0"
      // and "0a" pass.
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) return invalid();
      v.pre.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split_dots(rest);
  if (core.size() != 3) return invalid();
  auto major = number(core[0], text), minor = number(core[1], text), patch = number(core[2], text);
  if (!major || !minor || !patch) return invalid();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  // Build metadata is never consulted, so "1.0.0+a" equals "1.0.0+b".
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A pre-release ranks below the release it leads up to.
  if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
  if (a.pre.empty()) return std::strong_ordering::greater;
  if (b.pre.empty()) return std::strong_ordering::less;
  for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i)
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  // When every shared identifier is equal, the longer list ranks higher: "1.0.0-alpha" <
  // "1.0.0-alpha.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace pellum::semver
