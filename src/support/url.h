// A URL parser and serializer that follows the WHATWG URL Standard (https://url.spec.whatwg.org/):
// the basic URL parser with and without a base, host parsing (domains to ASCII through ICU's
// UTS #46, IPv4, IPv6, opaque hosts), the percent-encode sets, and the accessors the shell reads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pellum::url {

// Failure descriptions. They reach users after "Invalid address: ", so they are fixed texts.
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidIdn = "invalid international domain name";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
inline constexpr std::string_view kRelativeWithOpaqueBase = "relative URL with a cannot-be-a-base base";
inline constexpr std::string_view kSetHostOnOpaque = "a cannot-be-a-base URL doesn\u2019t have a host to set";
inline constexpr std::string_view kTooLong = "URLs more than 4 GB are not supported";

enum class HostKind : std::uint8_t {
  none,    // null host: "mailto:x", "sc:/path"
  empty,   // empty host: "file:///x", "sc:///x"
  domain,  // ASCII domain of a special URL
  ipv4,
  ipv6,    // serialised in brackets
  opaque,  // host of a non-special URL, percent-encoded as written
};

class Url {
 public:
  // The serialised URL (the Standard's URL serializer, fragment included).
  const std::string& href() const { return href_; }
  // Lower-case scheme without ":".
  const std::string& scheme() const { return scheme_; }
  // Scheme followed by ":", as the `protocol` attribute gives it.
  std::string protocol() const { return scheme_ + ":"; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialised host ("[::1]" for IPv6), empty when the URL has none or an empty one.
  const std::string& host() const { return host_; }
  // Host and, when present, ":" and the port: the `host` attribute.
  std::string host_and_port() const;
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::none; }
  // The explicit port; a scheme's default port is never kept.
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialised path: "/a/b" for a list of segments, the text itself for an opaque path.
  const std::string& pathname() const { return path_; }
  bool has_opaque_path() const { return opaque_path_; }
  // Query and fragment without "?" / "#"; nullopt when absent (an empty one is present).
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // "?" + query and "#" + fragment, empty when absent or empty (the `search`/`hash` attributes).
  std::string search() const;
  std::string hash() const;
  // The serialised origin: "scheme://host[:port]" for tuple origins, "null" for opaque ones.
  std::string origin() const;
  bool is_special() const;

 private:
  friend class Parser;
  Url() = default;

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  HostKind host_kind_ = HostKind::none;
  std::optional<std::uint16_t> port_;
  std::string path_;           // "/seg" repeated, or the opaque path
  std::size_t path_segments_ = 0;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The basic URL parser. Any byte sequence gives a URL or one of the descriptions above; input
// that is not UTF-8 is read with each ill-formed sequence replaced by U+FFFD.
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// The origin a web view gives the document at `url`, serialised: the URL's origin, except that a
// URL of another scheme with a host (the application's own scheme) has the origin
// "scheme://host[:port]", its host in ASCII lower case, as WebKit gives the schemes registered
// with it. "null" for an opaque origin and for text that is not a URL.
std::string document_origin(std::string_view url);

// The special schemes and their default ports (nullopt for "file" and every other scheme).
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// ---- percent encoding ------------------------------------------------------------------------

enum class PercentEncodeSet : std::uint8_t {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form_urlencoded,  // application/x-www-form-urlencoded
};

// True when the byte is encoded under the set; bytes from 0x80 up belong to every set.
bool in_percent_encode_set(PercentEncodeSet set, unsigned char byte);

// "Percent-encode after encoding" with UTF-8: every byte in the set becomes "%XX" (upper-case
// hex); with `space_as_plus` a space becomes "+". The input is taken as UTF-8 bytes.
std::string percent_encode(std::string_view input, PercentEncodeSet set, bool space_as_plus = false);
void percent_encode_append(std::string& out, std::string_view input, PercentEncodeSet set,
                           bool space_as_plus = false);

// Percent-decoding of bytes: "%" and two hex digits become that byte; any other "%" stays.
std::string percent_decode(std::string_view input);

}  // namespace pellum::url
