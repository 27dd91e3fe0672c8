// Turning a ws/wss URL into the opening handshake's target (RFC 6455, section 3: no fragment, the
// resource name is the path and query) and checking the headers added to it.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "support/http.h"
#include "support/websocket.h"

namespace pellum::websocket {
namespace {

// ranges::equal also requires equal lengths, so "ws" never matches "wss".
bool same_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// ASCII only, whatever the process's locale says.
bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_hex(char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9'); }

// Only unreserved ASCII is accepted, with no percent signs, so a name must already be in ASCII
// form.
bool is_reg_name_char(char c) {
  return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool is_ipv6_char(char c) { return is_hex(c) || c == ':' || c == '.'; }

// Bytes that could not stand in a request line as they are.
bool is_target_char(char ch) {
  auto c = static_cast<unsigned char>(ch);
  // Space, controls, DEL and every byte from 0x80 up are refused, so non-ASCII must arrive
  // percent-encoded.
  return c > 0x20 && c < 0x7f;
}

std::expected<std::uint16_t, std::string> parse_port(std::string_view digits, std::uint16_t fallback) {
  if (digits.empty()) return fallback;
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) {
    return std::unexpected("invalid port in URL");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<HandshakeRequest, std::string> handshake_request(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return std::unexpected("URL has no scheme");
  const std::string_view scheme = url.substr(0, separator);
  HandshakeRequest request;
  if (same_ascii_case(scheme, "wss")) {
    request.secure_ = true;
  } else if (!same_ascii_case(scheme, "ws")) {
    return std::unexpected("URL scheme is not ws or wss");
  }
  std::string_view rest = url.substr(separator + 3);
  // The whole rest is searched, so a '#' inside the query refuses the URL as well.
  if (rest.find('#') != std::string_view::npos) return std::unexpected("URL has a fragment");

  const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  std::string_view target = rest.substr(authority.size());
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected("URL with user name or password is not supported");
  }

  std::string_view host;
  std::string_view port_digits;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid host in URL");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::unexpected("invalid host in URL");
    if (!after.empty()) port_digits = after.substr(1);
    if (host.empty() || !std::ranges::all_of(host, is_ipv6_char)) return std::unexpected("invalid host in URL");
  } else {
    // The first colon splits host from port, so "h:1:2" leaves "1:2" as the port digits, which
    // parse_port refuses.
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port_digits = authority.substr(colon + 1);
    if (host.empty()) return std::unexpected("URL has no host");
    if (!std::ranges::all_of(host, is_reg_name_char)) return std::unexpected("invalid host in URL");
  }
  auto port = parse_port(port_digits, request.secure_ ? 443 : 80);
  if (!port) return std::unexpected(port.error());

  if (!std::ranges::all_of(target, is_target_char)) return std::unexpected("invalid character in URL");
  request.host_ = std::string(host);
  request.port_ = *port;
  // An empty target becomes "/".
  request.target_ = target.starts_with('/') ? std::string(target) : "/" + std::string(target);
  return request;
}

std::expected<void, std::string> HandshakeRequest::set_header(std::string name, std::string value) {
  if (auto error = http::header_error({{name, value}})) return std::unexpected(*error);
  // The earlier header of that name is erased and the new one appended, so a replaced header moves
  // to the end of the list.
  std::erase_if(headers_, [&](const auto& header) { return same_ascii_case(header.first, name); });
  headers_.emplace_back(std::move(name), std::move(value));
  return {};
}

}  // namespace pellum::websocket
