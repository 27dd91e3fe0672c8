#include <gtest/gtest.h>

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

TEST(HttpReasonPhrase, UnregisteredCodesHaveNone) {
  for (int status : {0, 99, 104, 199, 209, 306, 419, 420, 509, 512, 599, 600, 999, -404})
    EXPECT_EQ(reason_phrase(status), "") << status;
}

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
    auto error = header_error(c.headers);
    ASSERT_TRUE(error.has_value()) << c.error;
    EXPECT_EQ(*error, c.error);
  }
}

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

TEST(HttpResponse, HeaderLookupIgnoresCaseAndTakesTheFirst) {
  Response r;
  r.headers = {{"Content-Type", "text/plain"}, {"set-cookie", "a=1"}, {"Set-Cookie", "b=2"}};
  EXPECT_EQ(r.header("content-type"), "text/plain");
  EXPECT_EQ(r.header("SET-COOKIE"), "a=1");
  EXPECT_EQ(r.header("Content-Length"), std::nullopt);
}

}  // namespace
}  // namespace pellum::http
