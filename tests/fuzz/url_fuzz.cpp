// The URL parser: any bytes, with or without a base, give a URL or one of the fixed failure
// descriptions; a URL's serialisation parses back to the same URL, and a domain host is
// lower-case ASCII without a forbidden domain code point.
#include "driver/fuzz_check.h"
#include "driver/url_descriptions.h"
#include "support/url.h"
#include "support/url_host.h"

#include <array>

using namespace pellum;
using pellum::fuzz::as_text;

namespace {

const std::array<url::Url, 4>& bases() {
  static const std::array<url::Url, 4> parsed = {
      *url::parse("http://user:pw@host:81/dir/file?q#f"),
      *url::parse("sc://opaque.host/a/b"),
      *url::parse("file:///C:/dir/file"),
      *url::parse("mailto:someone@example.com"),
  };
  return parsed;
}

std::string describe(std::string_view input, const url::Url& url) {
  return "input \"" + std::string(input) + "\" gave \"" + url.href() + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = as_text(data, size);
  if (input.empty()) return 0;
  // The first byte picks the base: none or one of four kinds.
  const unsigned pick = static_cast<unsigned char>(input[0]) % 5;
  input.remove_prefix(1);
  const url::Url* base = pick == 0 ? nullptr : &bases()[pick - 1];

  auto parsed = url::parse(input, base);
  if (!parsed) {
    FUZZ_CHECK(fuzz::is_url_failure_description(parsed.error()), "input \"" + std::string(input) + "\": " + parsed.error());
    return 0;
  }
  const url::Url& url = *parsed;
  auto again = url::parse(url.href());
  FUZZ_CHECK(again.has_value(), describe(input, url) + ", which fails: " + again.error());
  FUZZ_CHECK(again->href() == url.href(), describe(input, url) + ", then \"" + again->href() + "\"");
  FUZZ_CHECK(again->host() == url.host() && again->port() == url.port() && again->origin() == url.origin() &&
                 again->pathname() == url.pathname() && again->query() == url.query() &&
                 again->fragment() == url.fragment() && again->host_kind() == url.host_kind(),
             describe(input, url) + ": the parts differ on the second parse");
  // Against a base too, an absolute URL stands for itself.
  auto against_base = url::parse(url.href(), &bases()[0]);
  FUZZ_CHECK(against_base && against_base->href() == url.href(), describe(input, url) + " against a base");

  if (url.host_kind() == url::HostKind::domain) {
    for (unsigned char c : url.host()) {
      FUZZ_CHECK(c < 0x80 && !(c >= 'A' && c <= 'Z') && !url::detail::is_forbidden_domain_code_point(c),
                 describe(input, url) + ": byte " + std::to_string(c) + " in the host");
    }
  }
  return 0;
}
