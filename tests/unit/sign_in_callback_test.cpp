// The loopback callback as the listener reads it (target, query, the three kept fields), the
// fixed answers, the state, and the landing base and login URL the browser is sent to.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <set>
#include <filesystem>
#include <fstream>

#include "fixtures/files.h"
#include "fixtures/temp_home.h"
#include "managed_auth/landing_url.h"
#include "managed_auth/sign_in.h"
#include "managed_auth/sign_in_callback.h"
#include "core/config.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;

TEST(SignInCallback, FieldsReadFromTheRequest) {
  // state is absent unless the query carries a state parameter; the token and e-mail default to
  // empty.
  struct Case {
    const char* name;
    std::string bytes;
    std::string token;
    std::string email;
    std::optional<std::string> state;
  };
  // Per these rows, parse_callback decodes the query of the request line's second word. The last
  // repeat of a name wins, "+" reads as space, and names are case-sensitive. The method, path and
  // body are not consulted. A second "?" ends the query, malformed escapes stay literal, and
  // invalid UTF-8 after decoding turns into U+FFFD.
  const Case cases[] = {
      {"token and e-mail", "GET /callback?session_token=tok&email=a%40b.c HTTP/1.1\r\nHost: x\r\n\r\n", "tok", "a@b.c",
       std::nullopt},
      {"only token", "GET /callback?session_token=tok HTTP/1.1\r\n\r\n", "tok", "", std::nullopt},
      {"state kept", "GET /callback?state=s1&session_token=tok&email=e HTTP/1.1\r\n", "tok", "e", "s1"},
      {"last token wins even when empty", "GET /callback?session_token=tok&session_token= HTTP/1.1\r\n", "", "",
       std::nullopt},
      {"plus is space, %2B is plus", "GET /callback?session_token=a+b%2Bc HTTP/1.1\r\n", "a b+c", "", std::nullopt},
      {"only the text between two ?", "GET /callback?session_token=tok?email=e HTTP/1.1\r\n", "tok", "",
       std::nullopt},
      {"names are case-sensitive", "GET /callback?Session_Token=tok&EMAIL=e HTTP/1.1\r\n", "", "", std::nullopt},
      {"any method and path", "DELETE /other/path?session_token=tok HTTP/1.0\n", "tok", "", std::nullopt},
      {"token in a POST body only", "POST /callback HTTP/1.1\r\nContent-Length: 19\r\n\r\nsession_token=tok", "",
       "", std::nullopt},
      {"empty first line", "\nGET /callback?session_token=tok HTTP/1.1\r\n", "", "", std::nullopt},
      {"nothing read", "", "", "", std::nullopt},
      {"no line feed at all", "GET /callback?session_token=tok", "tok", "", std::nullopt},
      {"runs of white space, leading too", "  GET \t /callback?session_token=tok  HTTP/1.1\r\n", "tok", "",
       std::nullopt},
      {"unicode white space separates words", "GET\u3000/callback?session_token=tok HTTP/1.1\r\n", "tok", "",
       std::nullopt},
      {"invalid UTF-8 replaced", "GET /callback?session_token=%FF\xff HTTP/1.1\r\n", "\uFFFD\uFFFD", "",
       std::nullopt},
      {"bad escape kept", "GET /callback?session_token=%zz%4 HTTP/1.1\r\n", "%zz%4", "", std::nullopt},
      {"overlong space joins the method to the target", "GET\xC0\xA0/callback?session_token=tok HTTP/1.1\r\n", "",
       "", std::nullopt},
      {"overlong space stays inside the token", "GET /callback?session_token=tok\xC0\xA0HTTP/1.1\r\n",
       "tok\uFFFD\uFFFDHTTP/1.1", "", std::nullopt},
  };
  // SCOPED_TRACE attaches the row's name to any failure inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallbackFields fields = parse_callback(c.bytes);
    EXPECT_EQ(fields.session_token, c.token);
    EXPECT_EQ(fields.email, c.email);
    EXPECT_EQ(fields.state, c.state);
  }
}

// Only genuine white space separates the words of the request line: no overlong form of a space
// (nor of any other white space character) does, whatever its length.
TEST(SignInCallback, OnlyWellFormedWhiteSpaceSeparatesTheTarget) {
  struct Case {
    const char* name;
    std::string line;
    std::string target;
  };
  // request_target returns the second word of the line. When an overlong or stray sequence fails
  // to separate, "GET…/a?x" stays one word, so the second word is "HTTP/1.1". A cut-off sequence
  // before a genuine space still lets that space separate.
  const Case cases[] = {
      {"two-byte overlong space", "GET\xC0\xA0/a?x HTTP/1.1", "HTTP/1.1"},
      {"three-byte overlong space", "GET\xE0\x80\xA0/a?x HTTP/1.1", "HTTP/1.1"},
      {"four-byte overlong space", "GET\xF0\x80\x80\xA0/a?x HTTP/1.1", "HTTP/1.1"},
      {"overlong tab", "GET\xC0\x89/a?x HTTP/1.1", "HTTP/1.1"},
      {"overlong no-break space", "GET\xE0\x82\xA0/a?x HTTP/1.1", "HTTP/1.1"},
      {"overlong ideographic space", "GET\xF0\x83\x80\x80/a?x HTTP/1.1", "HTTP/1.1"},
      {"cut-off sequence before a space", "GET\xE3\x80 /a?x HTTP/1.1", "/a?x"},
      {"stray continuation byte", "GET\x80/a?x HTTP/1.1", "HTTP/1.1"},
      {"genuine no-break space", "GET\xC2\xA0/a?x HTTP/1.1", "/a?x"},
      {"genuine ideographic space", "GET\xE3\x80\x80/a?x HTTP/1.1", "/a?x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request_target(c.line), c.target);
  }
}

TEST(SignInCallback, AnswersAreTheFixedPagesWithTheirLengths) {
  // The signed-in page must be 148 bytes, matching the Content-Length written in its reply.
  EXPECT_EQ(SIGNED_IN_PAGE.size(), 148u);
  EXPECT_EQ(signed_in_reply(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 148\r\n\r\n" +
                std::string(SIGNED_IN_PAGE));
  EXPECT_EQ(SIGN_IN_FAILED_PAGE,
            "<html><body style='font-family:-apple-system,sans-serif;text-align:center;padding:4rem'>"
            "<h1>Sign-in did not complete</h1><p>You can close this tab and try again from Pellum.</p></body></html>");
  // The failed reply's Content-Length is checked against the page's actual size rather than a
  // fixed number.
  EXPECT_EQ(sign_in_failed_reply(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(SIGN_IN_FAILED_PAGE.size()) + "\r\n\r\n" + std::string(SIGN_IN_FAILED_PAGE));
  // The failure page must not contain the success wording.
  EXPECT_EQ(SIGN_IN_FAILED_PAGE.find("Signed in"), std::string_view::npos);
}

// 16 random bytes each time: 32 lower-case hexadecimal digits, none of them fixed. Across 64
// states every one of the 128 bits is seen both set and clear (a fixed bit, as in a UUID's
// version and variant, never is).
TEST(SignInState, EveryBitIsRandomAndEveryStateNew) {
  std::set<std::string> seen;
  // bit_values[i][b] records that bit i was seen with value b; both entries start false.
  std::array<std::array<bool, 2>, 128> bit_values{};
  for (int round = 0; round < 64; ++round) {
    auto state = new_sign_in_state();
    ASSERT_TRUE(state) << state.error();
    ASSERT_EQ(state->size(), 32u);
    ASSERT_EQ(state->find_first_not_of("0123456789abcdef"), std::string::npos) << *state;
    // insert(...).second is false when the state was already produced in an earlier round.
    EXPECT_TRUE(seen.insert(*state).second) << "repeated " << *state;
    for (size_t digit = 0; digit < 32; ++digit) {
      const int value = std::stoi(state->substr(digit, 1), nullptr, 16);
      // Bit numbering runs most-significant first within each hex digit. For example, digit 0 with
      // value 0xa (1010) marks bits 0 and 2 as seen set, and bits 1 and 3 as seen clear.
      for (int bit = 0; bit < 4; ++bit) bit_values[digit * 4 + bit][(value >> (3 - bit)) & 1] = true;
    }
  }
  for (size_t bit = 0; bit < 128; ++bit)
    EXPECT_TRUE(bit_values[bit][0] && bit_values[bit][1]) << "bit " << bit << " never changes";
}

// A temporary home with an optional configuration file; the landing and backend variables unset.
class LandingBase : public testing::Test {
 protected:
  void SetUp() override {
    // Both variables are unset so values in the test runner's environment cannot change which
    // source landing_base picks.
    home_.unset("VARDIN_LANDING_BASE_URL");
    home_.unset("VARDIN_BACKEND_BASE_URL");
  }
  // The configuration lives at .vardin/config.json under the temporary home.
  void write_config(const std::string& text) { test::write_text(home_ / ".vardin" / "config.json", text); }
  test::TempHome home_{"landing"};
};

TEST_F(LandingBase, EnvironmentValue) {
  struct Case {
    const char* value;
    std::string base;
  };
  // The expected results show that trailing slashes are stripped and a leading space is kept. An
  // all-slash value gives "" and is still used. Blank, empty or invalid UTF-8 values fall back to
  // the configured landing base, whose trailing slash is also stripped.
  const Case cases[] = {
      {"https://land.example//", "https://land.example"},
      {" https://land.example", " https://land.example"},
      {"///", ""},
      {"   ", "https://cfg.example"},
      {"", "https://cfg.example"},
      {"\xff", "https://cfg.example"},
  };
  write_config(R"({"deployment":{"landing_base_url":"https://cfg.example/"}})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The third argument 1 overwrites the previous row's value.
    setenv("VARDIN_LANDING_BASE_URL", c.value, 1);
    EXPECT_EQ(landing_base(), c.base);
  }
}

TEST_F(LandingBase, ConfigurationThenBackendThenBuiltIn) {
  struct Case {
    const char* name;
    std::string config;  // "" : no file
    std::string base;
  };
  std::string built_in(DEFAULT_WEB_ORIGIN);
  built_in.append("/landing");
  // When the configured landing is "/" or not a string, the backend base plus "/landing" is used.
  // remote_orchestration.gateway_url also serves as that backend. Invalid JSON or no file falls
  // back to DEFAULT_WEB_ORIGIN plus "/landing".
  const Case cases[] = {
      {"configured landing", R"({"deployment":{"landing_base_url":" https://l.example//"}})", " https://l.example"},
      {"single slash passes to backend", R"({"deployment":{"landing_base_url":"/","backend_base_url":"https://b.example/"}})",
       "https://b.example/landing"},
      {"number passes to backend", R"({"deployment":{"landing_base_url":5,"backend_base_url":"https://b.example"}})",
       "https://b.example/landing"},
      {"gateway as backend", R"({"remote_orchestration":{"gateway_url":"https://g.example"}})",
       "https://g.example/landing"},
      {"invalid JSON", "{", built_in},
      {"no file", "", built_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's file so that the "no file" row really has none.
    fsys::remove_all(home_ / ".vardin");
    if (!c.config.empty()) write_config(c.config);
    EXPECT_EQ(landing_base(), c.base);
  }
}

TEST_F(LandingBase, BackendVariableAfterTheConfiguredLanding) {
  setenv("VARDIN_BACKEND_BASE_URL", "https://env-backend.example/", 1);
  // With no configured landing, the backend variable is used: its trailing slash is dropped before
  // "/landing" is appended.
  EXPECT_EQ(landing_base(), "https://env-backend.example/landing");
  write_config(R"({"deployment":{"landing_base_url":"https://l.example"}})");
  // A configured landing base takes precedence over the backend variable.
  EXPECT_EQ(landing_base(), "https://l.example");
}

TEST(LoginUrl, CallbackIsFormEncoded) {
  EXPECT_EQ(login_url("https://l.example", "http://127.0.0.1:5123/callback"),
            "https://l.example/signin.html?callback=http%3A%2F%2F127.0.0.1%3A5123%2Fcallback");
  // Characters such as ":", "/", "?" and "=" in the callback are percent-encoded, and an empty
  // landing base yields a relative "/signin.html" URL.
  EXPECT_EQ(login_url("", "http://127.0.0.1:1/callback?state=ab"),
            "/signin.html?callback=http%3A%2F%2F127.0.0.1%3A1%2Fcallback%3Fstate%3Dab");
}

}  // namespace
}  // namespace pellum
