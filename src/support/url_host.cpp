// Host parsing: IPv6 in brackets, opaque hosts of non-special URLs, and domains, which go through
// domain-to-ASCII and may turn out to be IPv4 addresses ("ends in a number").
#include "support/url_host.h"

#include "support/text.h"

#include <array>
#include <cstdint>
#include <vector>

namespace pellum::url::detail {
namespace {

// Returned by the position readers past the end of the input, so comparing it with any character
// is always false.
constexpr int kEof = -1;

bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Callers check is_ascii_hex_digit first; any other character would be treated as an upper-case
// letter here.
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Characters refused in an opaque host; a domain refuses these and the extra ones in
// is_forbidden_domain_code_point.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}


// ---- IPv6 ------------------------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Parses the text between the brackets into eight 16-bit pieces. `compress` records the piece
// index where "::" appeared, and the pieces written after it are moved to the end once the input
// is consumed.
std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
  };

  // A leading colon is only accepted as the start of "::".
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return std::nullopt;
    // A colon at the start of a piece is the second half of "::"; a second "::" is refused.
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    // At most four hex digits are read; a fifth digit is neither '.' nor ':', so "12345" is
    // refused at the final branch.
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + hex_value(at(pointer));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // Rewinds to the start of the digits so they are re-read as decimal.
      pointer -= length;
      // Two pieces must remain for the dotted address.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4)
            ++pointer;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          std::uint32_t number = at(pointer) - '0';
          // A number may not have a leading zero: "01" is refused, while "0" alone is accepted.
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The IPv4 loop has already stored its pieces, so the store below is skipped.
      break;
    } else if (at(pointer) == ':') {
      ++pointer;
      // A trailing single colon, as in "1:", is refused.
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Trace for "1::2": the loop leaves pieces [1,0,2], compress 2 and piece_index 3. The one swap
  // moves the 2 to slot 7, giving 1:0:0:0:0:0:0:2.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // A run must be longer than `best` to win, so single zeros are never compressed, and among equal
  // runs the first one is kept.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) { ++i; continue; }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) { best = j - i; compress = i; }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At index 0 there is no preceding ":" from an earlier piece, so both colons are written.
      // Trace for 1:0:0:0:0:0:0:2: "1:", then ":", the zeros skipped, then "2", giving "[1::2]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::uint16_t piece = address[i];
    bool started = false;
    // Writes lower-case hex without leading zeros but always at least one digit, so 0x00ab becomes
    // "ab".
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- IPv4 ------------------------------------------------------------------------------------

// The IPv4 number parser. Values past 2^32 saturate: every such value is refused later anyway,
// and saturating keeps arbitrarily long digit runs cheap.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

// Chooses the radix from the prefix: "0x"/"0X" means hex, any other leading "0" of a longer input
// means octal ("010" is 8), otherwise decimal. A bare "0x" leaves no digits and gives 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (unsigned char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex_digit(c))
      digit = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    value = value * radix + digit;
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

// Keeps empty parts: "a..b" gives "a", "", "b", and a trailing dot gives a final empty part.
std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether the host must be treated as IPv4. Only the last label counts, after one trailing
// dot is dropped: "example.0x10" and "1.2.3.4." qualify, "example.com" does not.
bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;
  if (input.back() == '.') input.remove_suffix(1);
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, std::string_view> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // One trailing dot is allowed; any other empty part fails to parse as a number below.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(kInvalidIpv4);
    numbers.push_back(*n);
  }
  // Every part but the last is one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(kInvalidIpv4);
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(kInvalidIpv4);
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// Writes the four bytes in dotted decimal, most significant first.
std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// ---- opaque hosts ----------------------------------------------------------------------------

std::expected<Host, std::string_view> parse_opaque_host(std::string_view input) {
  for (unsigned char c : input)
    if (is_forbidden_host_code_point(c)) return std::unexpected(kInvalidDomainCharacter);
  Host host;
  // An empty input becomes an empty host rather than an error. Bytes from 0x80 up and controls are
  // percent-encoded, while "%" passes through as written.
  host.kind = input.empty() ? HostKind::empty : HostKind::opaque;
  host.serialized = percent_encode(input, PercentEncodeSet::c0_control);
  return host;
}

}  // namespace

bool is_forbidden_domain_code_point(unsigned char c) {
  // Domains also refuse C0 controls, "%" and DEL.
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Brackets select IPv6 even when `is_opaque` is set; otherwise `is_opaque` chooses the opaque-host
// rules over domain parsing.
std::expected<Host, std::string_view> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // The size check refuses a lone "[", whose last character is itself the "[".
    if (input.back() != ']' || input.size() < 2) return std::unexpected(kInvalidIpv6);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(kInvalidIpv6);
    return Host{HostKind::ipv6, serialize_ipv6(*address)};
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return std::unexpected(kEmptyHost);

  // The input is UTF-8 already; only decoded escapes can make it ill-formed.
  std::string domain = input.find('%') == std::string_view::npos ? std::string(input)
                                                                  : text::lossy_utf8(percent_decode(input));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::unexpected(ascii_domain.error());
  // Checked after the ASCII conversion, since decoded escapes and the mapping can produce
  // forbidden characters.
  for (unsigned char c : *ascii_domain)
    if (is_forbidden_domain_code_point(c)) return std::unexpected(kInvalidDomainCharacter);
  // A host whose last label is numeric must parse as IPv4: "1.2.3.4.5" is refused rather than kept
  // as a domain.
  if (ends_in_a_number(*ascii_domain)) {
    auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::unexpected(address.error());
    return Host{HostKind::ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::domain, std::move(*ascii_domain)};
}

}  // namespace pellum::url::detail
