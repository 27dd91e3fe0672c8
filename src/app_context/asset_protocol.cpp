/*
 * Turns a request path into an asset response. The path becomes a key, and up to four candidate
 * keys are tried in order against the store. The first hit gets a content type from its extension
 * and a security policy. HTML pages get the base policy with the store's global and page script
 * hashes appended to script-src; other files get the base policy unchanged. Extension matching
 * here ignores ASCII case, unlike the store's keys.
 */
#include "app_context/asset_protocol.h"

#include <algorithm>
#include <array>
#include <utility>

#include "support/url.h"

namespace pellum {
namespace {

// Only A to Z are folded and other bytes pass through unchanged, so the result never depends on
// the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ranges::equal also compares lengths, so "htm" never equals "html".
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view extension_of(std::string_view key) {
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

bool is_html(std::string_view key) {
  auto ext = extension_of(key);
  return iequals(ext, "html") || iequals(ext, "htm");
}

// The key a request path names: without query or fragment, percent-decoded (a stray "%" stays as
// it is), and rooted at "/".
std::string key_of(std::string_view path) {
  // When neither "?" nor "#" appears, find_first_of gives npos and substr keeps the whole path.
  // Cutting before decoding keeps an encoded "%3F" as part of the key.
  path = path.substr(0, path.find_first_of("?#"));
  // The root check looks at the raw path: "docs/a%20b.html" becomes "/docs/a b.html".
  std::string key = path.starts_with('/') ? std::string() : std::string("/");
  key += url::percent_decode(path);
  return key;
}

}  // namespace

std::string_view asset_mime_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"ico", "image/x-icon"},
      {"json", "application/json"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
      {"map", "application/json"},
  }};
  // A key with an unknown or missing extension is served as application/octet-stream.
  auto ext = extension_of(key);
  for (const auto& [name, type] : types)
    if (iequals(ext, name)) return type;
  return "application/octet-stream";
}

std::string policy_with_script_sources(std::string_view policy,
                                       const std::vector<std::string_view>& sources) {
  std::string out(policy);
  if (sources.empty()) return out;
  // Directives are separated by ";"; the first script-src counts, as browsers read it.
  std::size_t start = 0;
  // Using <= lets a final directive without ";" be read; after it, start becomes size + 1 and the
  // loop ends.
  while (start <= policy.size()) {
    auto end = std::min(policy.find(';', start), policy.size());
    auto directive = policy.substr(start, end - start);
    auto name_begin = directive.find_first_not_of(" \t\n\f\r");
    // Blank directives, such as the gap in ";;", have no name and are skipped.
    if (name_begin != std::string_view::npos) {
      auto name_end = std::min(directive.find_first_of(" \t\n\f\r", name_begin), directive.size());
      // Only the first token is compared, so "script-src-elem" does not count as script-src.
      if (iequals(directive.substr(name_begin, name_end - name_begin), "script-src")) {
        auto last = directive.find_last_not_of(" \t\n\f\r");
        std::string added;
        for (auto source : sources) {
          added += ' ';
          added += source;
        }
        // out still equals policy before this insert, so a position in policy is valid in out. The
        // sources go after the directive's last non-blank character: "script-src 'self' ;" with
        // source h1 becomes "script-src 'self' h1 ;".
        out.insert(start + last + 1, added);
        return out;
      }
    }
    start = end + 1;
  }
  return out;
}

std::optional<desktop::AssetResponse> serve_asset(const AssetStore& store, std::string_view path,
                                                  std::string_view base_policy) {
  auto key = key_of(path);
  // A directory path already ends in "/": its index is "<path>index.html", not "<path>/index.html".
  std::array<std::string, 4> candidates{
      key, key + ".html", key.ends_with('/') ? key + "index.html" : key + "/index.html",
      "/index.html"};
  // For "/settings" the candidates are "/settings", "/settings.html", "/settings/index.html", then
  // "/index.html"; the last lets any client-side route load the front end.
  for (const auto& candidate : candidates) {
    auto bytes = store.get_asset(candidate);
    // get_asset also gives none for a stream that fails to decode, so a corrupt entry falls
    // through to the next candidate.
    if (!bytes) continue;
    desktop::AssetResponse response;
    response.bytes = std::move(*bytes);
    // Type and policy follow the candidate that hit, not the request, so a route served by
    // "/index.html" is sent as text/html with that page's hashes.
    response.mime_type = std::string(asset_mime_type(candidate));
    response.content_security_policy =
        is_html(candidate) ? policy_with_script_sources(base_policy, store.page_script_hashes(candidate))
                           : std::string(base_policy);
    return response;
  }
  return std::nullopt;
}

}  // namespace pellum
