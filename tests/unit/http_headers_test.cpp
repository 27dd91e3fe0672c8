/*
 * Tests the HTTP helpers: reason phrases for status codes, header_error's checks on header names
 * and values, and header lookup on a response. header_error returns nullopt when every header
 * passes and otherwise a message about a bad one. Names must be ASCII tokens regardless of the
 * process locale, which the last test checks by switching to an 8-bit locale built on the spot.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>

#include "fixtures/temp_home.h"
#include "support/http.h"

namespace pellum::http {
namespace {

TEST(HttpReasonPhrase, RegisteredCodesHaveTheirStandardPhrase) {
  struct Case { int status; std::string_view phrase; };
  for (const auto& c : std::vector<Case>{
           {100, "Continue"},
           {101, "Switching Protocols"},
           {200, "OK"},
           {204, "No Content"},
           {301, "Moved Permanently"},
           {308, "Permanent Redirect"},
           {400, "Bad Request"},
           {404, "Not Found"},
           {407, "Proxy Authentication Required"},
           {418, "I'm a teapot"},
           {421, "Misdirected Request"},
           {425, "Too Early"},
           {429, "Too Many Requests"},
           {451, "Unavailable For Legal Reasons"},
           {500, "Internal Server Error"},
           {503, "Service Unavailable"},
           {511, "Network Authentication Required"},
       })
    EXPECT_EQ(reason_phrase(c.status), c.phrase) << c.status;
}

// Unregistered, out-of-range and negative codes all give an empty phrase.
TEST(HttpReasonPhrase, UnregisteredCodesHaveNone) {
  for (int status : {0, 99, 104, 199, 209, 306, 419, 420, 509, 512, 599, 600, 999, -404})
    EXPECT_EQ(reason_phrase(status), "") << status;
}

// Values may be empty and may hold tabs, inner or edge spaces, and UTF-8 bytes. Names may use
// every token punctuation mark.
TEST(HttpHeaderCheck, AcceptsTokensAndVisibleValues) {
  for (const auto& headers : std::vector<Headers>{
           {},
           {{"X-Vardin-Session", "abc.DEF-123"}},
           {{"Authorization", "Bearer t0ken"}},
           {{"X-Empty", ""}},
           {{"X-Tab", "a\tb"}},
           {{"X-Utf8", "caf\xc3\xa9"}},
           {{"!#$%&'*+-.^_`|~09azAZ", " spaced  value "}},
       })
    EXPECT_EQ(header_error(headers), std::nullopt) << (headers.empty() ? "" : headers[0].first);
}

// Values holding CR, LF, DEL, NUL or other control bytes are refused. The message names the header
// but never repeats the value.
TEST(HttpHeaderCheck, RefusesControlCharactersNamingTheHeaderNotTheValue) {
  struct Case { Headers headers; std::string error; };
  for (const auto& c : std::vector<Case>{
           {{{"X-Vardin-Session", "tok\r\nX-Injected: 1"}}, "invalid header value for X-Vardin-Session"},
           {{{"X-Vardin-Gateway", "line\nbreak"}}, "invalid header value for X-Vardin-Gateway"},
           {{{"Authorization", "Bearer \x7f"}}, "invalid header value for Authorization"},
           {{{"X-Nul", std::string("a\0b", 3)}}, "invalid header value for X-Nul"},
           {{{"X-Esc", "\x1b[31m"}}, "invalid header value for X-Esc"},
           {{{"X-Good", "ok"}, {"X-Bad", "\r"}}, "invalid header value for X-Bad"},
       }) {
    // The bad header is the second of two in one case, so a good header before it does not hide
    // it.
    auto error = header_error(c.headers);
    ASSERT_TRUE(error.has_value()) << c.error;
    EXPECT_EQ(*error, c.error);
  }
}

// Names that are printable ASCII are quoted in the message. An empty name, or one with line breaks
// or non-ASCII bytes, gets the bare message.
TEST(HttpHeaderCheck, RefusesNamesThatAreNotTokens) {
  struct Case { std::string name; std::string error; };
  for (const auto& c : std::vector<Case>{
           {"", "invalid header name"},
           {"Bad Name", "invalid header name \"Bad Name\""},
           {"X-Colon:", "invalid header name \"X-Colon:\""},
           {"X(paren)", "invalid header name \"X(paren)\""},
           {"X-Inject\r\nEvil", "invalid header name"},
           {"Caf\xc3\xa9", "invalid header name"},
       }) {
    auto error = header_error({{c.name, "v"}});
    ASSERT_TRUE(error.has_value()) << c.error;
    EXPECT_EQ(*error, c.error);
  }
}

// Name comparison ignores case, and a repeated header yields its first value; a missing one gives
// nullopt.
TEST(HttpResponse, HeaderLookupIgnoresCaseAndTakesTheFirst) {
  Response r;
  r.headers = {{"Content-Type", "text/plain"}, {"set-cookie", "a=1"}, {"Set-Cookie", "b=2"}};
  EXPECT_EQ(r.header("content-type"), "text/plain");
  EXPECT_EQ(r.header("SET-COOKIE"), "a=1");
  EXPECT_EQ(r.header("Content-Length"), std::nullopt);
}

// A name is a token of ASCII bytes under any locale; GTK switches the process to the user's, and
// an 8-bit one takes bytes such as 0xE9 for letters.
TEST(HttpHeaderCheck, NamesWithBytesFromTheUpperHalfAreRefusedUnderAnyLocale) {
  // Places each byte from 0x80 to 0xFF inside an otherwise valid name.
  auto expect_all_refused = [](const char* locale) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      std::string name = "X-" + std::string(1, static_cast<char>(byte)) + "y";
      EXPECT_EQ(header_error({{name, "v"}}), "invalid header name") << locale << ", byte " << byte;
    }
  };
  expect_all_refused("C");

  const test::TempDir dir("locale");
  // Compiles an ISO-8859-1 locale into the temporary directory, with all output discarded.
  const std::string command = "localedef -c -i en_US -f ISO-8859-1 '" + (dir / "latin1").string() + "' >/dev/null 2>&1";
  // Only a failure to start the command skips here. A failed compile shows up later, when the
  // locale cannot be selected.
  if (std::system(command.c_str()) == -1) GTEST_SKIP() << "localedef cannot run here";
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  const bool switched = std::setlocale(LC_CTYPE, "latin1") != nullptr;
  if (switched) {
    // Confirms that the locale treats 0xE9 as a letter, so the checks that follow really run under
    // it.
    EXPECT_TRUE(std::isalnum(0xE9)) << "the locale was meant to take 0xE9 for a letter";
    expect_all_refused("ISO-8859-1");
    EXPECT_EQ(header_error({{"X-Caf\xe9", "v"}}), "invalid header name");
  }
  // Restores the C locale and the search path before any skip, so later tests run under the
  // defaults.
  std::setlocale(LC_CTYPE, "C");
  ::unsetenv("LOCPATH");
  // Skipping only after the C-locale checks means those still count when no 8-bit locale can be
  // made.
  if (!switched) GTEST_SKIP() << "no 8-bit locale could be made here (localedef or its sources missing)";
}

}  // namespace
}  // namespace pellum::http
