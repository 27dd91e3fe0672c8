// Domain to ASCII (UTS 46 ToASCII as the URL Standard configures it) on top of libidn2, and
// Punycode (RFC 3492).
//
// libidn2 follows IDNA2008 more closely than UTS 46 does with the URL Standard's options, so
// this unit does the parts where the two differ itself and leaves the Unicode work (mapping,
// normalisation, validity, joiners, bidi) to libidn2, one label at a time:
// - all-ASCII labels are only lower-cased: with STD3 rules and DNS lengths off, UTS 46 does
//   nothing else to them, while libidn2 refuses labels past 63 bytes;
// - hyphens are not checked (CheckHyphens off): libidn2 refuses "-x" and "ab--c", so hyphens
//   are swapped for U+02B9 MODIFIER LETTER PRIME while libidn2 looks at the label and swapped
//   back before our own Punycode encoding (U+02B9 is valid, non-joining, and of the same bidi
//   character as "-" for every position the bidi rule looks at);
// - "xn--" labels are decoded here and must come back unchanged from the label check.
#include "support/url_host.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace pellum::url::detail {
namespace {

// Punycode and libidn2 are quadratic in the label length in the worst case; no real label comes
// near this (DNS allows 63 bytes), and it keeps hostile hosts linear.
constexpr std::size_t kMaxUnicodeLabelBytes = 1024;

constexpr std::string_view kPrime = "\xCA\xB9";        // U+02B9, stands in for "-"
constexpr std::string_view kGreekNumeral = "\xCD\xB4";  // U+0374, normalises to U+02B9

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool has_xn_label(std::string_view domain) {
  for (std::size_t start = 0;;) {
    if (starts_with_xn(domain.substr(start))) return true;
    std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t start = 0;;) {
    std::size_t at = s.find(from, start);
    if (at == std::string_view::npos) {
      out += s.substr(start);
      return out;
    }
    out += s.substr(start, at - start);
    out += to;
    start = at + from.size();
  }
}

struct Idn2Free {
  void operator()(uint8_t* p) const { idn2_free(p); }
};

// A label with non-ASCII code points: mapped, normalised and checked by libidn2, then written
// as an A-label (or as ASCII when mapping left only ASCII, e.g. after a soft hyphen).
std::optional<std::string> unicode_label_to_ascii(std::string_view label) {
  // An "xn--" label must be all ASCII.
  if (label.size() > kMaxUnicodeLabelBytes || starts_with_xn(label)) return std::nullopt;
  bool swap_hyphens = label.find(kPrime) == std::string_view::npos &&
                      label.find(kGreekNumeral) == std::string_view::npos;
  std::string input = swap_hyphens ? replace_all(label, "-", kPrime) : std::string(label);

  uint8_t* raw = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()), &raw, IDN2_NONTRANSITIONAL);
  std::unique_ptr<uint8_t, Idn2Free> owned(raw);
  if (rc != IDN2_OK || raw == nullptr) return std::nullopt;
  std::string_view looked_up(reinterpret_cast<const char*>(raw));

  // Mapping may in principle yield more than one label; each is restored on its own.
  std::string out;
  for (std::size_t start = 0;;) {
    std::size_t dot = looked_up.find('.', start);
    std::string_view piece = looked_up.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (start != 0) out += '.';
    if (swap_hyphens && starts_with_xn(piece)) {
      auto code_points = punycode_decode(piece.substr(4));
      if (!code_points) return std::nullopt;
      std::replace(code_points->begin(), code_points->end(), U'\u02B9', U'-');
      if (code_points->starts_with(U"xn--")) return std::nullopt;
      if (std::all_of(code_points->begin(), code_points->end(), [](char32_t c) { return c < 0x80; })) {
        for (char32_t c : *code_points) out += static_cast<char>(c);
      } else {
        auto encoded = punycode_encode(*code_points);
        if (!encoded) return std::nullopt;
        out += "xn--";
        out += *encoded;
      }
    } else {
      out += piece;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// An "xn--" label (already lower-cased): it must decode to a non-ASCII label that needs no
// mapping and passes every check, i.e. one that converts back to exactly itself.
std::optional<std::string> check_ascii_label(const std::string& label) {
  if (label.size() > kMaxUnicodeLabelBytes) return std::nullopt;
  auto code_points = punycode_decode(std::string_view(label).substr(4));
  if (!code_points || code_points->empty()) return std::nullopt;
  if (std::all_of(code_points->begin(), code_points->end(), [](char32_t c) { return c < 0x80; }))
    return std::nullopt;
  std::string unicode;
  for (char32_t c : *code_points) append_utf8(unicode, c);
  auto again = unicode_label_to_ascii(unicode);
  if (!again || *again != label) return std::nullopt;
  return label;
}

std::optional<std::string> label_to_ascii(std::string_view label) {
  if (!is_ascii(label)) return unicode_label_to_ascii(label);
  std::string lower = ascii_lowercase(label);
  if (starts_with_xn(lower)) return check_ascii_label(lower);
  return lower;
}

bool has_ascii_forbidden_domain_code_point(std::string_view domain) {
  return std::any_of(domain.begin(), domain.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x80 && is_forbidden_domain_code_point(b);
  });
}

// ---- Punycode --------------------------------------------------------------------------------

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::uint32_t decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  return kBase;
}

}  // namespace

std::optional<std::string> punycode_encode(const std::u32string& input) {
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out += static_cast<char>(c);
  std::uint32_t b = static_cast<std::uint32_t>(out.size());
  std::uint32_t h = b;
  if (b > 0) out += '-';
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (h < input.size()) {
    std::uint32_t m = kMax;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    if (m - n > (kMax - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          std::uint32_t t = threshold(k, bias);
          if (q < t) break;
          out += encode_digit(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        out += encode_digit(q);
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  std::size_t last_delimiter = input.rfind('-');
  std::size_t in = 0;
  if (last_delimiter != std::string_view::npos && last_delimiter > 0) {
    for (std::size_t j = 0; j < last_delimiter; ++j) {
      if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
      out += static_cast<char32_t>(input[j]);
    }
    in = last_delimiter + 1;
  }
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < input.size()) {
    std::uint32_t old_i = i, w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      std::uint32_t digit = decode_digit(input[in++]);
      if (digit >= kBase) return std::nullopt;
      if (digit > (kMax - i) / w) return std::nullopt;
      i += digit * w;
      std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    auto length = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMax - n) return std::nullopt;
    n += i / length;
    i %= length;
    if (n < 0x80 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::expected<std::string, std::string_view> domain_to_ascii(std::string_view domain) {
  if (is_ascii(domain) && !has_xn_label(domain)) return ascii_lowercase(domain);

  // The ideographic and fullwidth full stops separate labels like "." does.
  std::string separated = replace_all(domain, "\xE3\x80\x82", ".");
  separated = replace_all(separated, "\xEF\xBC\x8E", ".");
  separated = replace_all(separated, "\xEF\xBD\xA1", ".");

  std::string out;
  for (std::size_t start = 0;;) {
    std::size_t dot = separated.find('.', start);
    std::string_view label =
        std::string_view(separated).substr(start, dot == std::string::npos ? dot : dot - start);
    if (start != 0) out += '.';
    auto ascii = label_to_ascii(label);
    if (!ascii) {
      // UTS 46 without STD3 rules lets ASCII punctuation through, and the host parser then
      // refuses it as a forbidden domain code point; report what that would have reported.
      if (has_ascii_forbidden_domain_code_point(domain)) return std::unexpected(kInvalidDomainCharacter);
      return std::unexpected(kInvalidIdn);
    }
    out += *ascii;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (out.empty()) return std::unexpected(kEmptyHost);
  return out;
}

}  // namespace pellum::url::detail
