// The stand-in backend's sign-in page: it answers for loopback callbacks only, is a plain form
// without script or session that carries the callback without letting it break out of its
// attribute, and the form's answer redirects the browser back with the session added beside the
// callback's own state. The last test runs the whole sign-in: the shell's login URL, the page,
// the form, the redirect, the shell's listener and the account file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/account.h"
#include "core/shell_state.h"
#include "desktop/headless/headless_app.h"
#include "fixtures/landing_browser.h"
#include "fixtures/listening_child.h"
#include "fixtures/loopback_fetch.h"
#include "managed_auth/sign_in.h"
#include "managed_auth/sign_in_callback.h"
#include "support/form_urlencoded.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "landing+token";

std::string login_target(const std::string& callback) {
  return "/landing/signin.html?callback=" + url::form_urlencoded_serialize_bytes(callback);
}

std::string continue_target(const std::string& callback, const std::string& email) {
  return "/landing/continue?" + url::form_urlencoded_serialize({{"callback", callback}, {"email", email}});
}

class BackendLanding : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(backend.port, 0) << backend.process->output(); }

  test::ListeningChild backend = test::start_standin_backend(kToken);
};

TEST_F(BackendLanding, PageIsAPlainFormThatCarriesTheCallbackButNoSessionOrScript) {
  auto reply = test::fetch(backend.port, login_target("http://127.0.0.1:4321/callback?state=ab12"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8");
  const std::string policy = reply.headers["content-security-policy"];
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("script-src"), std::string::npos) << policy;
  EXPECT_NE(policy.find("form-action 'self'"), std::string::npos) << policy;
  EXPECT_EQ(reply.headers["cache-control"], "no-store");
  EXPECT_NE(reply.body.find("Sign in to Pellum (stand-in)"), std::string::npos);
  EXPECT_NE(reply.body.find("type=\"email\""), std::string::npos);
  EXPECT_NE(reply.body.find("<button"), std::string::npos);
  EXPECT_EQ(reply.body.find("<script"), std::string::npos);
  EXPECT_EQ(reply.body.find("landing"), std::string::npos) << "the session is not in the page";

  auto form = test::first_form(reply.body);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->method, "get");
  EXPECT_EQ(form->action, "continue");
  ASSERT_EQ(form->hidden.size(), 1u);
  EXPECT_EQ(form->hidden[0].first, "callback");
  EXPECT_EQ(form->hidden[0].second, "http://127.0.0.1:4321/callback?state=ab12");
}

TEST_F(BackendLanding, CallbacksThatDoNotLeadBackToThisMachineAreRefused) {
  struct Case {
    const char* callback;  // nullptr: no callback parameter
    int status;            // of the page; the form's answer is 303 where the page is 200
  };
  const Case cases[] = {
      {"http://127.0.0.1:4321/callback?state=1", 200},
      {"http://localhost:80/", 200},
      {nullptr, 400},
      {"", 400},
      {"https://127.0.0.1:4321/callback", 400},
      {"http://evil.example:4321/callback", 400},
      {"http://127.0.0.1:4321@evil.example/callback", 400},
      {"http://127.0.0.1.evil.example:4321/callback", 400},
      {"http://localhost.evil.example/callback", 400},
      {"http://127.0.0.1/callback", 400},
      {"http://127.0.0.1:4321", 400},
      {"http://127.0.0.1:0/callback", 400},
      {"http://127.0.0.1:65536/callback", 400},
      {" http://127.0.0.1:4321/callback", 400},
      {"http://127.0.0.1:4321/callback\r\nSet-Cookie: a=b", 400},
      {"http://127.0.0.1:4321/call back", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callback ? c.callback : "(none)");
    auto page = test::fetch(backend.port, c.callback ? login_target(c.callback) : "/landing/signin.html");
    EXPECT_EQ(page.status, c.status);
    auto sent = test::fetch(backend.port, c.callback ? continue_target(c.callback, "a@b") : "/landing/continue?email=a");
    EXPECT_EQ(sent.status, c.status == 200 ? 303 : 400);
    if (c.status != 200) {
      EXPECT_EQ(sent.headers.count("location"), 0u);
      EXPECT_EQ(sent.body.find("landing"), std::string::npos) << "no session for a refused callback";
      EXPECT_EQ(sent.headers.count("set-cookie"), 0u);
    }
  }
}

TEST_F(BackendLanding, CallbackCannotLeaveItsAttribute) {
  const std::string callback = "http://127.0.0.1:4321/\"><script>alert(1)</script><a/b='&amp;";
  auto reply = test::fetch(backend.port, login_target(callback));
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.find("<script>"), std::string::npos);
  auto form = test::first_form(reply.body);
  ASSERT_TRUE(form && form->hidden.size() == 1);
  EXPECT_EQ(form->hidden[0].second, callback);
}

TEST_F(BackendLanding, FormAnswerSendsTheBrowserBackWithTheSessionBesideTheCallbacksOwnQuery) {
  struct Case {
    const char* name;
    std::string callback;
    std::string email;
    std::string location;
  };
  const Case cases[] = {
      {"beside the state", "http://127.0.0.1:4321/callback?state=ab12", " a+b@example.com ",
       "http://127.0.0.1:4321/callback?state=ab12&session_token=landing%2Btoken&email=a%2Bb%40example.com"},
      {"a query of its own", "http://localhost:80/cb", "me@x",
       "http://localhost:80/cb?session_token=landing%2Btoken&email=me%40x"},
      {"before a fragment", "http://127.0.0.1:1/cb?s=1#part", "",
       "http://127.0.0.1:1/cb?s=1&session_token=landing%2Btoken&email=#part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = test::fetch(backend.port, continue_target(c.callback, c.email));
    EXPECT_EQ(sent.status, 303);
    EXPECT_EQ(sent.headers["location"], c.location);
    EXPECT_EQ(sent.headers["cache-control"], "no-store");
  }
}

TEST_F(BackendLanding, ShellSignInCompletesThroughThePage) {
  char tmpl[] = "/tmp/pellum-landing-XXXXXX";
  const fsys::path temp = mkdtemp(tmpl);
  setenv("HOME", temp.c_str(), 1);
  setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
  setenv("VARDIN_LANDING_BASE_URL", ("http://127.0.0.1:" + std::to_string(backend.port) + "/landing/").c_str(), 1);
  desktop::AppConfig config;
  config.identifier = "app.vardin.desktop";
  desktop::headless::HeadlessApp app(config, {});
  app.manage(std::make_shared<ShellState>());

  auto login = begin_sign_in(app);
  ASSERT_TRUE(login.has_value()) << login.error();
  const test::BrowserVisit visit = test::visit_sign_in(*login, "me@example.com");
  ASSERT_EQ(visit.failure, "");
  EXPECT_EQ(visit.callback_reply.status, 200);
  EXPECT_EQ(visit.callback_reply.body, SIGNED_IN_PAGE);
  auto account = account_file_path(app);
  ASSERT_TRUE(account.has_value());
  std::ifstream saved(*account);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), account_file_text("me@example.com", kToken));
  fsys::remove_all(temp);
}

}  // namespace
}  // namespace pellum
