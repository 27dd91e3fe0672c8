// The loopback callback as the listener reads it (target, query, the three kept fields), the
// fixed answer, and the landing base and login URL the browser is sent to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fixtures/files.h"
#include "fixtures/temp_home.h"
#include "managed_auth/landing_url.h"
#include "managed_auth/sign_in_callback.h"
#include "shell/config.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;

TEST(SignInCallback, FieldsReadFromTheRequest) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string token;
    std::string email;
    std::optional<std::string> state;
  };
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallbackFields fields = parse_callback(c.bytes);
    EXPECT_EQ(fields.session_token, c.token);
    EXPECT_EQ(fields.email, c.email);
    EXPECT_EQ(fields.state, c.state);
  }
}

TEST(SignInCallback, AnswerIsTheFixedPage) {
  EXPECT_EQ(SIGNED_IN_PAGE.size(), 148u);
  EXPECT_EQ(signed_in_reply(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 148\r\n\r\n" +
                std::string(SIGNED_IN_PAGE));
}

// A temporary home with an optional configuration file; the landing and backend variables unset.
class LandingBase : public testing::Test {
 protected:
  void SetUp() override {
    home_.unset("VARDIN_LANDING_BASE_URL");
    home_.unset("VARDIN_BACKEND_BASE_URL");
  }
  void write_config(const std::string& text) { test::write_text(home_ / ".vardin" / "config.json", text); }
  test::TempHome home_{"landing"};
};

TEST_F(LandingBase, EnvironmentValue) {
  struct Case {
    const char* value;
    std::string base;
  };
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
    fsys::remove_all(home_ / ".vardin");
    if (!c.config.empty()) write_config(c.config);
    EXPECT_EQ(landing_base(), c.base);
  }
}

TEST_F(LandingBase, BackendVariableAfterTheConfiguredLanding) {
  setenv("VARDIN_BACKEND_BASE_URL", "https://env-backend.example/", 1);
  EXPECT_EQ(landing_base(), "https://env-backend.example/landing");
  write_config(R"({"deployment":{"landing_base_url":"https://l.example"}})");
  EXPECT_EQ(landing_base(), "https://l.example");
}

TEST(LoginUrl, CallbackIsFormEncoded) {
  EXPECT_EQ(login_url("https://l.example", "http://127.0.0.1:5123/callback"),
            "https://l.example/signin.html?callback=http%3A%2F%2F127.0.0.1%3A5123%2Fcallback");
  EXPECT_EQ(login_url("", "http://127.0.0.1:1/callback?state=ab"),
            "/signin.html?callback=http%3A%2F%2F127.0.0.1%3A1%2Fcallback%3Fstate%3Dab");
}

}  // namespace
}  // namespace pellum
