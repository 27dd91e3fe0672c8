#include "browser_pane/pane_url.h"

#include <algorithm>
#include <array>

#include "desktop/desktop.h"
#include "support/text.h"
#include "support/url.h"

namespace pellum::browser_pane {
namespace {

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return std::ranges::equal(text.substr(0, prefix.size()), prefix,
                            [&](char a, char b) { return lower(a) == lower(b); });
}

// Texts that already name a scheme the pane must refuse; they are parsed as typed so the
// refusal names that scheme instead of an https:// put in front of it.
bool has_own_scheme(std::string_view text) {
  static constexpr std::array<std::string_view, 5> prefixes{"javascript:", "data:", "file:", "blob:", "about:"};
  for (auto prefix : prefixes)
    if (starts_with_ignoring_ascii_case(text, prefix)) return true;
  std::string app_prefix = std::string(desktop::APP_SCHEME_NAME) + ":";
  return starts_with_ignoring_ascii_case(text, app_prefix);
}

// Local development servers are usually plain http.
// Not the loopback-address test: typed text, before parsing, on exact bytes (LOCALHOST gets https).
bool is_local(std::string_view text) {
  return text.starts_with("localhost") || text.starts_with("127.0.0.1") || text.starts_with("[::1]");
}

std::string text_to_parse(std::string_view trimmed) {
  if (has_own_scheme(trimmed) || trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
  if (is_local(trimmed)) return "http://" + std::string(trimmed);
  return "https://" + std::string(trimmed);
}

}  // namespace

std::expected<std::string, std::string> normalize_pane_url(std::string_view typed) {
  std::string_view trimmed = text::trim(typed);
  if (trimmed.empty()) return std::unexpected(std::string("Empty address"));
  auto parsed = url::parse(text_to_parse(trimmed));
  if (!parsed) return std::unexpected("Invalid address: " + parsed.error());
  if (parsed->scheme() != "http" && parsed->scheme() != "https")
    return std::unexpected("The " + parsed->scheme() + ": scheme is not allowed in the browser pane");
  return parsed->href();
}

}  // namespace pellum::browser_pane
