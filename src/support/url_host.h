// The host parser of the URL parser (domains, IPv4, IPv6, opaque hosts) and the domain-to-ASCII
// step it uses; internal to support/url, kept apart so tests can reach the pieces directly.
#pragma once

#include "support/url.h"

#include <expected>
#include <string>
#include <string_view>

namespace pellum::url::detail {

struct Host {
  HostKind kind = HostKind::none;
  std::string serialized;
};

// The host parser: `input` is the raw host text of the URL; `is_opaque` for non-special URLs.
std::expected<Host, std::string_view> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII with beStrict false: UTS #46 ToASCII, non-transitional, CheckBidi and
// CheckJoiners on, CheckHyphens, STD3 rules and DNS length checks off. `domain` is UTF-8 and may
// hold any code point, U+0000 included; the result may hold forbidden domain code points.
std::expected<std::string, std::string_view> domain_to_ascii(std::string_view domain);

// Forbidden domain code points (all ASCII): forbidden host code points, C0 controls, "%", DEL.
bool is_forbidden_domain_code_point(unsigned char c);

}  // namespace pellum::url::detail
