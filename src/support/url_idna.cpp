// Domain to ASCII with beStrict false (https://url.spec.whatwg.org/#concept-domain-to-ascii):
// UTS #46 ToASCII through ICU, which WebKitGTK loads into the process anyway.
//
// ICU reports every check as a bit and leaves the choice of which ones count to the caller; the
// Standard switches CheckHyphens and VerifyDnsLength off, so those bits are ignored. STD3 rules
// are off too: ASCII punctuation passes ICU unchanged (and fullwidth forms map to it), and the
// host parser refuses forbidden domain code points in the result.
//
// CheckBidi is done here, on ICU's bidi classes: ICU applies RFC 5893's first condition to every
// label of a domain that holds right-to-left text, so it refuses "1.\u064A", which the Standard's
// tests (and browsers) accept. Here a label without right-to-left characters may begin with a
// European digit as well as with a left-to-right character; every other condition stands.
#include "support/url_host.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pellum::url::detail {
namespace {

constexpr std::uint32_t kOptions =
    UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_CONTEXTJ;

// CheckHyphens false and VerifyDnsLength false.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                         UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                         UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// ICU counts in int32_t, and a result may be a few times longer than its input.
constexpr std::size_t kMaxDomainBytes = std::numeric_limits<std::int32_t>::max() / 8;

// Opened once; ICU documents the instance as safe to use from any number of threads.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(kOptions, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return instance;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool has_xn_label(std::string_view domain) {
  for (std::size_t start = 0;;) {
    std::string_view label = domain.substr(start, 4);
    if (label.size() == 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-')
      return true;
    std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

bool has_ascii_forbidden_domain_code_point(std::string_view domain) {
  return std::any_of(domain.begin(), domain.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x80 && is_forbidden_domain_code_point(b);
  });
}

using IcuConversion = std::int32_t (*)(const UIDNA*, const char*, std::int32_t, char*, std::int32_t, UIDNAInfo*,
                                       UErrorCode*);

// One ICU conversion of a whole name; nullopt when ICU reports an error that counts or cannot work
// on the input at all (it refuses labels of more than a thousand code points rather than run
// Punycode on them).
std::optional<std::string> convert(IcuConversion conversion, std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > kMaxDomainBytes) return std::nullopt;
  std::string out(2 * domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    // Lengths are passed with the bytes: a decoded "%00" is a code point like any other here.
    std::int32_t length = conversion(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                                     static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0 || length < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// ---- CheckBidi ---------------------------------------------------------------------------------

bool is_right_to_left(UCharDirection d) {
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER;
}

template <class... Classes>
bool is_one_of(UCharDirection d, Classes... classes) {
  return ((d == classes) || ...);
}

std::vector<UCharDirection> bidi_classes(std::string_view label) {
  std::vector<UCharDirection> classes;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(label.data());
  const auto length = static_cast<std::int32_t>(label.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    classes.push_back(u_charDirection(c < 0 ? 0xFFFD : c));
  }
  return classes;
}

// RFC 5893, section 2, for one label of a domain that holds right-to-left text.
bool passes_bidi_rule(const std::vector<UCharDirection>& label) {
  if (label.empty()) return true;
  // The class the label ends in, trailing non-spacing marks left out.
  auto end = std::find_if(label.rbegin(), label.rend(), [](UCharDirection d) { return d != U_DIR_NON_SPACING_MARK; });
  const bool ends_in_mark_only = end == label.rend();
  const UCharDirection first = label.front();
  if (is_one_of(first, U_RIGHT_TO_LEFT, U_RIGHT_TO_LEFT_ARABIC)) {
    bool european = false, arabic = false;
    for (UCharDirection d : label) {
      if (!is_one_of(d, U_RIGHT_TO_LEFT, U_RIGHT_TO_LEFT_ARABIC, U_ARABIC_NUMBER, U_EUROPEAN_NUMBER,
                     U_EUROPEAN_NUMBER_SEPARATOR, U_COMMON_NUMBER_SEPARATOR, U_EUROPEAN_NUMBER_TERMINATOR,
                     U_OTHER_NEUTRAL, U_BOUNDARY_NEUTRAL, U_DIR_NON_SPACING_MARK))
        return false;  // condition 2
      european = european || d == U_EUROPEAN_NUMBER;
      arabic = arabic || d == U_ARABIC_NUMBER;
    }
    if (european && arabic) return false;  // condition 4
    return !ends_in_mark_only &&
           is_one_of(*end, U_RIGHT_TO_LEFT, U_RIGHT_TO_LEFT_ARABIC, U_EUROPEAN_NUMBER, U_ARABIC_NUMBER);  // 3
  }
  // Condition 1, relaxed as said above for labels of left-to-right text and digits.
  const bool right_to_left_text = std::any_of(label.begin(), label.end(), is_right_to_left);
  if (first != U_LEFT_TO_RIGHT && (first != U_EUROPEAN_NUMBER || right_to_left_text)) return false;
  for (UCharDirection d : label) {
    if (!is_one_of(d, U_LEFT_TO_RIGHT, U_EUROPEAN_NUMBER, U_EUROPEAN_NUMBER_SEPARATOR, U_COMMON_NUMBER_SEPARATOR,
                   U_EUROPEAN_NUMBER_TERMINATOR, U_OTHER_NEUTRAL, U_BOUNDARY_NEUTRAL, U_DIR_NON_SPACING_MARK))
      return false;  // condition 5
  }
  return !ends_in_mark_only && is_one_of(*end, U_LEFT_TO_RIGHT, U_EUROPEAN_NUMBER);  // condition 6
}

// `unicode` is the domain as ToUnicode gives it: mapped, normalised, A-labels decoded.
bool passes_check_bidi(std::string_view unicode) {
  std::vector<std::vector<UCharDirection>> labels;
  bool bidi_domain = false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = unicode.find('.', start);
    labels.push_back(bidi_classes(unicode.substr(start, dot == std::string_view::npos ? dot : dot - start)));
    bidi_domain = bidi_domain || std::any_of(labels.back().begin(), labels.back().end(), is_right_to_left);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return !bidi_domain || std::all_of(labels.begin(), labels.end(), passes_bidi_rule);
}

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  auto ascii = convert(uidna_nameToASCII_UTF8, domain);
  if (!ascii) return std::nullopt;
  auto unicode = convert(uidna_nameToUnicodeUTF8, *ascii);
  if (!unicode || !passes_check_bidi(*unicode)) return std::nullopt;
  return ascii;
}

}  // namespace

std::expected<std::string, std::string_view> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain) && !has_xn_label(domain)) {
    // The Standard's own shortcut: such a domain only changes case.
    result = ascii_lowercase(domain);
  } else {
    auto ascii = uts46_to_ascii(domain);
    if (!ascii) {
      // The refusal the host parser would have given had the name got that far.
      if (has_ascii_forbidden_domain_code_point(domain)) return std::unexpected(kInvalidDomainCharacter);
      return std::unexpected(kInvalidIdn);
    }
    result = std::move(*ascii);
  }
  if (result.empty()) return std::unexpected(kEmptyHost);
  return result;
}

}  // namespace pellum::url::detail
