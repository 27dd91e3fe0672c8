// The URL parser's own promises beyond the shared conformance data: the failure descriptions
// users read after "Invalid address: ", the parts the shell reads, the percent-encode sets, and
// that no input crashes it, loops, or fails with a text outside the list.
#include <gtest/gtest.h>

#include "support/url.h"
#include "support/url_host.h"

#include <random>
#include <set>
#include <string>
#include <vector>

namespace pellum::url {
namespace {

TEST(UrlParser, FailuresCarryTheirDescriptions) {
  struct Case {
    std::string input;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      // What the browser pane builds from typed text.
      {"https://mailto:someone", kInvalidPort},
      {"https://example.com:99999", kInvalidPort},
      {"http://a:65536/", kInvalidPort},
      {"http://a:" + std::string(100000, '9') + "/", kInvalidPort},
      {"http://a:8o/", kInvalidPort},
      {"http://", kEmptyHost},
      {"http://:80/", kEmptyHost},
      {"http://user@/x", kEmptyHost},
      {"https://%C2%AD/", kEmptyHost},  // a soft hyphen maps to nothing
      {"http://xn--a/", kInvalidIdn},
      {"http://\xe2\x80\x8d.example/", kInvalidIdn},  // a joiner out of context
      {"http://\xff/", kInvalidIdn},                  // U+FFFD after lossy decoding
      {"http://1.2.3.256/", kInvalidIpv4},
      {"http://0x100000000/", kInvalidIpv4},
      {"http://1.2.3.4.5/", kInvalidIpv4},
      {"http://foo.09/", kInvalidIpv4},
      {"http://[::1/", kInvalidIpv6},
      {"http://[1:2:3]/", kInvalidIpv6},
      {"http://[::1::]/", kInvalidIpv6},
      {"http://[1.2.3.4]/", kInvalidIpv6},
      {"http://a<b/", kInvalidDomainCharacter},
      {"http://a%3Cb/", kInvalidDomainCharacter},
      {"http://a%25b/", kInvalidDomainCharacter},
      {"http://\xc3\xa9<x/", kInvalidDomainCharacter},  // a Unicode label with ASCII punctuation
      {"sc://a b/", kInvalidDomainCharacter},
      {"sc://a^b/", kInvalidDomainCharacter},
      {"example.com", kRelativeWithoutBase},
      {"/path", kRelativeWithoutBase},
      {"", kRelativeWithoutBase},
      {"  \t ", kRelativeWithoutBase},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

TEST(UrlParser, RelativeInputAgainstAnOpaqueBase) {
  auto base = parse("mailto:someone@example.com");
  ASSERT_TRUE(base);
  auto relative = parse("other", &*base);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), kRelativeWithOpaqueBase);
  auto fragment = parse("#top", &*base);
  ASSERT_TRUE(fragment);
  EXPECT_EQ(fragment->href(), "mailto:someone@example.com#top");
}

TEST(UrlParser, PartsOfParsedUrls) {
  struct Case {
    std::string input, href, scheme, host;
    std::optional<std::uint16_t> port;
    HostKind kind;
    std::string origin;
  };
  const std::vector<Case> cases = {
      {"https://example.com", "https://example.com/", "https", "example.com", {}, HostKind::domain,
       "https://example.com"},
      {"HTTP://Example.COM", "http://example.com/", "http", "example.com", {}, HostKind::domain, "http://example.com"},
      {"https://LOCALHOST:5173", "https://localhost:5173/", "https", "localhost", 5173, HostKind::domain,
       "https://localhost:5173"},
      {"http://localhost:5173/app", "http://localhost:5173/app", "http", "localhost", 5173, HostKind::domain,
       "http://localhost:5173"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", "http", "127.0.0.1", 8080, HostKind::ipv4,
       "http://127.0.0.1:8080"},
      {"http://[::1]:3000", "http://[::1]:3000/", "http", "[::1]", 3000, HostKind::ipv6, "http://[::1]:3000"},
      {"http://127.0.0.1:80/x", "http://127.0.0.1/x", "http", "127.0.0.1", {}, HostKind::ipv4, "http://127.0.0.1"},
      {"https://h:443", "https://h/", "https", "h", {}, HostKind::domain, "https://h"},
      {"http://h:443", "http://h:443/", "http", "h", 443, HostKind::domain, "http://h:443"},
      {"ws://h:00080", "ws://h/", "ws", "h", {}, HostKind::domain, "ws://h"},
      {"http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", {}, HostKind::ipv4, "http://127.0.0.1"},
      {"http://0177.0.0.1/", "http://127.0.0.1/", "http", "127.0.0.1", {}, HostKind::ipv4, "http://127.0.0.1"},
      {"http://2130706433/", "http://127.0.0.1/", "http", "127.0.0.1", {}, HostKind::ipv4, "http://127.0.0.1"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "http", "[::1]", {}, HostKind::ipv6, "http://[::1]"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "http", "[1:0:0:2::3]", {}, HostKind::ipv6,
       "http://[1:0:0:2::3]"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "http", "[::ffff:c0a8:1]", {}, HostKind::ipv6,
       "http://[::ffff:c0a8:1]"},
      {"http://b\xc3\xbc" "cher.de/", "http://xn--bcher-kva.de/", "http", "xn--bcher-kva.de", {}, HostKind::domain,
       "http://xn--bcher-kva.de"},
      {"https://fa\xc3\x9f.example/", "https://xn--fa-hia.example/", "https", "xn--fa-hia.example", {},
       HostKind::domain, "https://xn--fa-hia.example"},  // non-transitional: ß stays ß
      {"https://-x\xc3\xa9-.example/", "https://xn---x--cma.example/", "https", "xn---x--cma.example", {},
       HostKind::domain, "https://xn---x--cma.example"},  // hyphens are not checked
      {"https://ex%41mple.com/", "https://example.com/", "https", "example.com", {}, HostKind::domain,
       "https://example.com"},
      {"file:///tmp/x", "file:///tmp/x", "file", "", {}, HostKind::empty, "null"},
      {"file://localhost/tmp", "file:///tmp", "file", "", {}, HostKind::empty, "null"},
      {"mailto:someone", "mailto:someone", "mailto", "", {}, HostKind::none, "null"},
      {"sc://H%41st:99/", "sc://H%41st:99/", "sc", "H%41st", 99, HostKind::opaque, "null"},
      {"JAVASCRIPT:alert(1)", "javascript:alert(1)", "javascript", "", {}, HostKind::none, "null"},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->scheme(), c.scheme) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
    EXPECT_EQ(url->port(), c.port) << c.input;
    EXPECT_EQ(url->host_kind(), c.kind) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
}

TEST(UrlParser, PathQueryAndFragmentAccessors) {
  auto url = parse("https://u:p@h/a/./b/../c%2e/?q=1 2#f g");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p");
  EXPECT_EQ(url->pathname(), "/a/c%2e/");
  EXPECT_EQ(url->search(), "?q=1%202");
  EXPECT_EQ(url->query(), "q=1%202");
  EXPECT_EQ(url->hash(), "#f%20g");
  EXPECT_EQ(url->host_and_port(), "h");

  auto empty = parse("https://h/?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->href(), "https://h/?#");
}

TEST(UrlParser, RelativeReferencesAgainstABase) {
  auto base = parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  struct Case {
    std::string input, href;
  };
  // RFC 3986's examples, as the Standard resolves them.
  const std::vector<Case> cases = {
      {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},          {"//g", "http://g/"},           {"?y", "http://a/b/c/d;p?y"},
      {"#s", "http://a/b/c/d;p?q#s"}, {"..", "http://a/b/"},         {"../../../g", "http://a/g"},
      {"g;x=1/../y", "http://a/b/c/y"}, {"", "http://a/b/c/d;p?q"},  {"\\\\h\\x", "http://h/x"},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input, &*base);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(UrlParser, PercentEncodeSets) {
  const std::string all = " \"#$%&'()*+,/:;<=>?@[\\]^`{|}~!";
  struct Case {
    PercentEncodeSet set;
    std::string out;
  };
  const std::vector<Case> cases = {
      {PercentEncodeSet::c0_control, all},
      {PercentEncodeSet::fragment, "%20%22#$%&'()*+,/:;%3C=%3E?@[\\]^%60{|}~!"},
      {PercentEncodeSet::query, "%20%22%23$%&'()*+,/:;%3C=%3E?@[\\]^`{|}~!"},
      {PercentEncodeSet::special_query, "%20%22%23$%&%27()*+,/:;%3C=%3E?@[\\]^`{|}~!"},
      {PercentEncodeSet::path, "%20%22%23$%&'()*+,/:;%3C=%3E%3F@[\\]^%60%7B|%7D~!"},
      {PercentEncodeSet::userinfo, "%20%22%23$%&'()*+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!"},
      {PercentEncodeSet::component,
       "%20%22%23%24%25%26'()*%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!"},
      {PercentEncodeSet::form_urlencoded,
       "%20%22%23%24%25%26%27%28%29*%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E%21"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(all, c.set), c.out) << static_cast<int>(c.set);
  EXPECT_EQ(percent_encode("a b", PercentEncodeSet::form_urlencoded, true), "a+b");
  EXPECT_EQ(percent_encode(std::string("\x01\x7f\xc3\xa9", 4), PercentEncodeSet::c0_control), "%01%7F%C3%A9");
  EXPECT_EQ(percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
  EXPECT_EQ(percent_decode(std::string("%00", 3)), std::string(1, '\0'));
}

// A Unicode label becomes its A-label, and the A-label reads back as itself; an "xn--" label
// that is no Punycode of a valid label is refused.
TEST(UrlParser, InternationalLabelsAndTheirALabels) {
  struct Case {
    std::string unicode, ascii;
  };
  const std::vector<Case> cases = {
      {"\xc3\xbc", "xn--tda"},
      {"b\xc3\xbc" "cher", "xn--bcher-kva"},
      {"-\xc3\xa9", "xn----bga"},
      {"\xe4\xbb\x96\xe4\xbb\xac\xe4\xb8\xba\xe4\xbb\x80\xe4\xb9\x88\xe4\xb8\x8d\xe8\xaf\xb4\xe4\xb8\xad\xe6\x96\x87",
       "xn--ihqwcrb4cv8a8dqg056pqjye"},                  // RFC 3492 7.1 (B)
      {"\xe2\x98\x83", "xn--n3h"},                       // U+2603 SNOWMAN, a symbol IDNA2008 leaves out
      {"a\xe2\x80\xa0--", "xn--a---kp0a"},               // U+2020 DAGGER with hyphens at 3 and 4
      {"\xd7\x90\xd7\x91", "xn--4dbc"},                  // right to left
      {"\xd7\x90" "1", "xn--1-zhc"},                      // right to left, ending in a digit
      {"1.\xd7\x90\xd7\x91", "1.xn--4dbc"},              // a label of digits beside right-to-left text
      {"B\xc3\x9c" "CHER.De", "xn--bcher-kva.de"},       // mapped to lower case first
  };
  for (const auto& c : cases) {
    auto from_unicode = parse("https://" + c.unicode + "/");
    ASSERT_TRUE(from_unicode) << c.unicode << ": " << from_unicode.error();
    EXPECT_EQ(from_unicode->host(), c.ascii) << c.unicode;
    auto from_ascii = parse("https://" + c.ascii + "/");
    ASSERT_TRUE(from_ascii) << c.ascii << ": " << from_ascii.error();
    EXPECT_EQ(from_ascii->host(), c.ascii);
  }
  for (std::string bad : {"xn--99999999999", "xn--zzzzzzzzzzzzzz", "xn--a", "xn--tda\xc3\xa9",
                          "a\xd7\x90",         // a left-to-right label holding a right-to-left letter
                          "\xd7\x90" "a",      // and the other way round
                          "\xd7\x90" "1\xd9\xa0",  // European and Arabic digits in one label
                          "a-.\xd7\x90",       // beside right-to-left text, a label must end in a letter or digit
                          "-1.\xd7\x90",
                          "a\xe2\x80\x8c" "b"})  // ZERO WIDTH NON-JOINER where no joining is
    EXPECT_EQ(parse("https://" + bad + "/").error(), kInvalidIdn) << bad;
}

// A host that holds a forbidden code point is refused whole, whether the code point is written,
// percent-encoded or the mapping of another one, and however much non-ASCII text stands around
// it: no host may turn into a shorter or different one.
TEST(UrlParser, ForbiddenCodePointsBesideInternationalText) {
  struct Case {
    std::string input;
    std::string without;  // the same address with the forbidden part left out, which parses
  };
  const std::vector<Case> cases = {
      {"http://\xc3\xa9%00" "b/", "http://\xc3\xa9" "b/"},
      {"http://9%009994999\xe2\x80\x8b" "9.com", "http://99994999\xe2\x80\x8b" "9.com"},
      {"http:/\xe2\x80\x8b" "e%00xample.com/", "http:/\xe2\x80\x8b" "example.com/"},
      {"http://xn--9ca%00.com/", "http://xn--9ca.com/"},
      {"http://\xc3\xa9%01" "b/", "http://\xc3\xa9" "b/"},
      {"http://\xc3\xa9%1F" "b/", "http://\xc3\xa9" "b/"},
      {"http://\xc3\xa9%7F" "b/", "http://\xc3\xa9" "b/"},
      {"http://\xc3\xa9%20" "b/", "http://\xc3\xa9" "b/"},
      {"http://\xc3\xa9%25" "b/", "http://\xc3\xa9" "b/"},
      {"http://\xc3\xa9%3C" "b/", "http://\xc3\xa9" "b/"},
      {"http://\xc3\xa9%7C" "b/", "http://\xc3\xa9" "b/"},
      {"http://\xc3\xa9\xef\xbc\x9c" "b/", "http://\xc3\xa9" "b/"},          // U+FF1C FULLWIDTH LESS-THAN SIGN
      {"http://\xc3\xa9\xef\xbc\x85" "b/", "http://\xc3\xa9" "b/"},          // U+FF05 FULLWIDTH PERCENT SIGN
      {"http://\xc3\xa9\xef\xbc\x9f" "b/", "http://\xc3\xa9" "b/"},          // U+FF1F FULLWIDTH QUESTION MARK
      {"http://\xc3\xa9\xef\xbc\x83" "b/", "http://\xc3\xa9" "b/"},          // U+FF03 FULLWIDTH NUMBER SIGN
      {"http://\xc3\xa9\xe2\x84\x80" "b/", "http://\xc3\xa9" "b/"},          // U+2100 ACCOUNT OF: "a/c"
      {"http://\xc3\xa9%EF%BC%8F" "b/", "http://\xc3\xa9" "b/"},             // U+FF0F FULLWIDTH SOLIDUS, encoded
      {"http://\xc3\xa9%EF%BC%A0" "b/", "http://\xc3\xa9" "b/"},             // U+FF20 FULLWIDTH COMMERCIAL AT
      {"http://\xe2\x98\x83%00\xe2\x98\x83/", "http://\xe2\x98\x83\xe2\x98\x83/"},
  };
  for (const auto& c : cases) {
    auto refused = parse(c.input);
    EXPECT_FALSE(refused) << c.input << " parsed as " << refused->href();
    if (!refused) {
      EXPECT_EQ(refused.error(), kInvalidDomainCharacter) << c.input;
    }
    auto parsed = parse(c.without);
    EXPECT_TRUE(parsed) << c.without << ": " << parsed.error();
  }
}

// Every byte string yields a URL whose serialisation parses back to itself, or one of the
// listed descriptions.
TEST(UrlParser, ArbitraryBytesGiveAUrlOrADescription) {
  const std::set<std::string_view> descriptions = {kEmptyHost, kInvalidIdn, kInvalidPort, kInvalidIpv4,
                                                   kInvalidIpv6, kInvalidDomainCharacter, kRelativeWithoutBase,
                                                   kRelativeWithOpaqueBase};
  const std::string alphabet = "ab0:/\\?#@[]%.-xn:12fFe\t \xc3\xa9\xff\x80" "ABsc";
  const char* schemes[] = {"", "http://", "https://", "file:", "file://", "sc://", "sc:", "blob:", "ws:"};
  auto base = parse("http://user:pw@host:81/dir/file?q#f");
  ASSERT_TRUE(base);
  std::mt19937 rng(20240607);
  for (int i = 0; i < 20000; ++i) {
    std::string input = schemes[rng() % std::size(schemes)];
    std::size_t length = rng() % 24;
    for (std::size_t k = 0; k < length; ++k) input += alphabet[rng() % alphabet.size()];
    for (const Url* b : std::initializer_list<const Url*>{nullptr, &*base}) {
      auto url = parse(input, b);
      if (!url) {
        EXPECT_TRUE(descriptions.contains(url.error())) << input << ": " << url.error();
        continue;
      }
      auto again = parse(url->href());
      ASSERT_TRUE(again) << input << " gave " << url->href() << ", which fails: " << again.error();
      EXPECT_EQ(again->href(), url->href()) << input;
    }
  }
}

// The origin the command channel judges a calling page by: what WebKit gives the page's document.
TEST(UrlParser, DocumentOrigins) {
  struct Case {
    std::string url;
    std::string origin;
  };
  for (const auto& c : std::vector<Case>{
           // The application's own pages, on a scheme the web view was told of.
           {"pellum://localhost/index.html", "pellum://localhost"},
           {"pellum://localhost/index.html#/quick", "pellum://localhost"},
           {"pellum://LocalHost/x", "pellum://localhost"},
           {"pellum://localhost:8080/x", "pellum://localhost:8080"},
           {"pellum://localhost./x", "pellum://localhost."},
           {"pellum://evil.example/x", "pellum://evil.example"},
           {"pellum:///index.html", "null"},
           {"pellum:index.html", "null"},
           // The development server and remote pages.
           {"http://localhost:5174/", "http://localhost:5174"},
           {"http://LOCALHOST:5174/a?b#c", "http://localhost:5174"},
           {"http://user:pass@localhost:5174/", "http://localhost:5174"},
           {"https://example.com:443/", "https://example.com"},
           {"http://example.com:80/", "http://example.com"},
           {"https://b\xc3\xbc" "cher.example/", "https://xn--bcher-kva.example"},
           {"http://[0:0::1]:5174/", "http://[::1]:5174"},
           {"http://2130706433/", "http://127.0.0.1"},
           {"blob:https://a.example/0c1d", "https://a.example"},
           {"blob:pellum://localhost/0c1d", "null"},
           // Opaque origins, and text that is not a URL at all.
           {"data:text/html,<p>x</p>", "null"},
           {"about:blank", "null"},
           {"file:///tmp/x.html", "null"},
           {"javascript:alert(1)", "null"},
           {"", "null"},
           {"not a url", "null"},
           {"http://", "null"},
           {"http://a b/", "null"},
       })
    EXPECT_EQ(document_origin(c.url), c.origin) << c.url;
  EXPECT_EQ(document_origin("pellum://" + std::string(100000, 'a') + "/"), "pellum://" + std::string(100000, 'a'));
}

// Long inputs finish and come out right; the parser walks them once (speed is measured in
// bench/url_bench.cpp).
TEST(UrlParser, LongInputs) {
  std::string dots = "http://h/";
  for (int i = 0; i < 100000; ++i) dots += "a/../";
  auto url = parse(dots);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://h/");

  std::string at_signs = "http://" + std::string(100000, '@') + "h/";
  url = parse(at_signs);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->username().size(), 3 * 99999u);

  std::string labels;
  for (int i = 0; i < 50000; ++i) labels += "\xc3\xa9.";
  url = parse("https://" + labels + "x/");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->host().starts_with("xn--9ca.xn--9ca."));

  // A single huge label is refused rather than run through quadratic Punycode.
  std::string huge_label;
  for (int i = 0; i < 100000; ++i) huge_label += "\xc3\xa9";
  EXPECT_EQ(parse("https://" + huge_label + "/").error(), kInvalidIdn);
  EXPECT_EQ(parse("https://xn--" + std::string(100000, 'a') + "/").error(), kInvalidIdn);

  std::string ipv6 = "http://[" + std::string(100000, ':') + "]/";
  EXPECT_EQ(parse(ipv6).error(), kInvalidIpv6);
  std::string ipv4 = "http://" + std::string(100000, '9') + "/";
  EXPECT_EQ(parse(ipv4).error(), kInvalidIpv4);
  std::string spaces = std::string(100000, ' ') + "http://h/" + std::string(100000, '\t') + "x" + std::string(100000, ' ');
  url = parse(spaces);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://h/x");
}

}  // namespace
}  // namespace pellum::url
