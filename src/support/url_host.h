// The host parser of the URL parser (domains, IPv4, IPv6, opaque hosts) and the domain-to-ASCII
// step it uses; internal to support/url, kept apart so tests can reach the pieces directly.
#pragma once

#include "support/url.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pellum::url::detail {

struct Host {
  HostKind kind = HostKind::none;
  std::string serialized;
};

// The host parser: `input` is the raw host text of the URL; `is_opaque` for non-special URLs.
std::expected<Host, std::string_view> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII with beStrict false: UTS 46 ToASCII, non-transitional, CheckBidi and
// CheckJoiners on, CheckHyphens, STD3 rules and DNS length checks off. `domain` is UTF-8.
std::expected<std::string, std::string_view> domain_to_ascii(std::string_view domain);

// Forbidden domain code points (all ASCII): forbidden host code points, C0 controls, "%", DEL.
bool is_forbidden_domain_code_point(unsigned char c);

// RFC 3492 Punycode of one label (without "xn--"); nullopt on bad input or overflow.
std::optional<std::string> punycode_encode(const std::u32string& label);
std::optional<std::u32string> punycode_decode(std::string_view label);

}  // namespace pellum::url::detail
