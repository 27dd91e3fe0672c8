// The stand-in backend's sign-in page: it answers for loopback callbacks only, carries the
// callback and the session without letting the callback break out of its attribute, and its
// script sends the browser back with the session added beside the callback's own state. The last
// test runs the whole sign-in: the shell's login URL, the page, its script (under Node), the
// shell's listener and the account file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent_supervision/shell_state.h"
#include "desktop/headless/headless_app.h"
#include "fixtures/listening_child.h"
#include "fixtures/loopback_fetch.h"
#include "managed_auth/account.h"
#include "managed_auth/sign_in.h"
#include "support/form_urlencoded.h"
#include "support/url.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "landing-token";

// Stands in for the browser around the page's script: the form, its data attributes, the e-mail
// field and the navigation the script asks for.
constexpr std::string_view kBrowserHarness = R"js(
const [scriptPath, callback, token, email] = process.argv.slice(2);
let submit = null;
let assigned = null;
const signInForm = {
  dataset: { callback, sessionToken: token },
  elements: { email: { value: email } },
  addEventListener(type, listener) { if (type === 'submit') submit = listener; },
};
globalThis.document = { getElementById: (id) => (id === 'sign-in' ? signInForm : null) };
globalThis.window = { location: { assign(url) { assigned = url; } } };
require('vm').runInThisContext(require('fs').readFileSync(scriptPath, 'utf8'));
let prevented = false;
submit({ preventDefault() { prevented = true; } });
process.stdout.write((prevented ? 'prevented ' : 'submitted ') + assigned + '\n');
)js";

std::string login_target(const std::string& callback) {
  return "/landing/signin.html?callback=" + url::form_urlencoded_serialize_bytes(callback);
}

// The value of `data-NAME="..."` in the page, with the page's escapes undone.
std::string data_attribute(const std::string& page, const std::string& name) {
  const std::string opening = "data-" + name + "=\"";
  auto start = page.find(opening);
  if (start == std::string::npos) return {};
  start += opening.size();
  std::string raw = page.substr(start, page.find('"', start) - start);
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    bool replaced = false;
    for (auto [entity, c] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}}) {
      if (raw.compare(i, std::string_view(entity).size(), entity) == 0) {
        text += c;
        i += std::string_view(entity).size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) text += raw[i];
  }
  return text;
}

std::string find_node() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    auto dir = dirs.substr(0, dirs.find(':'));
    dirs.remove_prefix(std::min(dirs.size(), dir.size() + 1));
    fsys::path candidate = fsys::path(dir) / "node";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

class BackendLanding : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(backend.port, 0) << backend.process->output(); }
  void TearDown() override {
    if (!temp_.empty()) fsys::remove_all(temp_);
  }

  const fsys::path& temp() {
    if (temp_.empty()) {
      char tmpl[] = "/tmp/pellum-landing-XXXXXX";
      temp_ = mkdtemp(tmpl);
    }
    return temp_;
  }

  // The URL the page's script sends the browser to, run under Node on the served script.
  std::string browser_destination(const std::string& page, const std::string& email) {
    auto script = test::fetch(backend.port, "/landing/signin.js");
    EXPECT_EQ(script.status, 200);
    std::ofstream(temp() / "signin.js") << script.body;
    std::ofstream(temp() / "harness.js") << kBrowserHarness;
    test::Process node({.program = node_,
                        .arguments = {(temp() / "harness.js").string(), (temp() / "signin.js").string(),
                                      data_attribute(page, "callback"), data_attribute(page, "session-token"),
                                      email}});
    EXPECT_EQ(node.wait_exit(30s), 0) << node.output();
    std::string output = node.output();
    EXPECT_TRUE(output.starts_with("prevented ")) << output;
    output = output.substr(output.find(' ') + 1);
    return output.substr(0, output.find('\n'));
  }

  test::ListeningChild backend = test::start_standin_backend(kToken);
  std::string node_ = find_node();
  fsys::path temp_;
};

TEST_F(BackendLanding, PageCarriesTheCallbackAndTheSessionAndOnlyItsOwnScript) {
  auto reply = test::fetch(backend.port, login_target("http://127.0.0.1:4321/callback?state=ab12"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(reply.headers["content-security-policy"].find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(reply.headers["cache-control"], "no-store");
  EXPECT_NE(reply.body.find("Sign in to Pellum (stand-in)"), std::string::npos);
  EXPECT_NE(reply.body.find("type=\"email\""), std::string::npos);
  EXPECT_NE(reply.body.find("<button"), std::string::npos);
  EXPECT_EQ(data_attribute(reply.body, "callback"), "http://127.0.0.1:4321/callback?state=ab12");
  EXPECT_EQ(data_attribute(reply.body, "session-token"), kToken);
  EXPECT_NE(reply.body.find("<script src=\"signin.js\" defer></script>"), std::string::npos);
  EXPECT_EQ(reply.body.find("<script>"), std::string::npos);

  auto script = test::fetch(backend.port, "/landing/signin.js");
  ASSERT_EQ(script.status, 200);
  EXPECT_EQ(script.headers["content-type"], "text/javascript; charset=utf-8");
}

TEST_F(BackendLanding, CallbacksThatDoNotLeadBackToThisMachineAreRefused) {
  struct Case {
    const char* callback;  // nullptr: no callback parameter
    int status;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callback ? c.callback : "(none)");
    auto reply = test::fetch(backend.port, c.callback ? login_target(c.callback) : "/landing/signin.html");
    EXPECT_EQ(reply.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(reply.body.find(kToken), std::string::npos);
    }
  }
}

TEST_F(BackendLanding, CallbackCannotLeaveItsAttribute) {
  const std::string callback = "http://127.0.0.1:4321/\"><script>alert(1)</script><a b='";
  auto reply = test::fetch(backend.port, login_target(callback));
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.find("<script>"), std::string::npos);
  EXPECT_EQ(data_attribute(reply.body, "callback"), callback);
}

TEST_F(BackendLanding, ScriptAddsTheSessionAndKeepsTheCallbacksState) {
  if (node_.empty()) GTEST_SKIP() << "no node on PATH to run the page's script";
  auto page = test::fetch(backend.port, login_target("http://127.0.0.1:4321/callback?state=ab12"));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(browser_destination(page.body, " a+b@example.com "),
            "http://127.0.0.1:4321/callback?state=ab12&session_token=landing-token&email=a%2Bb%40example.com");
}

TEST_F(BackendLanding, ShellSignInCompletesThroughThePage) {
  if (node_.empty()) GTEST_SKIP() << "no node on PATH to run the page's script";
  setenv("HOME", temp().c_str(), 1);
  setenv("XDG_DATA_HOME", (temp() / "data").c_str(), 1);
  setenv("VARDIN_LANDING_BASE_URL", ("http://127.0.0.1:" + std::to_string(backend.port) + "/landing/").c_str(), 1);
  desktop::AppConfig config;
  config.identifier = "app.vardin.desktop";
  desktop::headless::HeadlessApp app(config, {});
  app.manage(std::make_shared<ShellState>());

  auto login = begin_sign_in(app);
  ASSERT_TRUE(login.has_value()) << login.error();
  auto login_url = url::parse(*login);
  ASSERT_TRUE(login_url.has_value()) << *login;
  EXPECT_EQ(login_url->port(), backend.port);
  auto page = test::fetch(backend.port, login_url->pathname() + login_url->search());
  ASSERT_EQ(page.status, 200) << page.body;

  auto destination = url::parse(browser_destination(page.body, "me@example.com"));
  ASSERT_TRUE(destination.has_value());
  auto signed_in = test::fetch(static_cast<std::uint16_t>(destination->port().value_or(0)),
                               destination->pathname() + destination->search());
  EXPECT_EQ(signed_in.status, 200);
  auto account = account_file_path(app);
  ASSERT_TRUE(account.has_value());
  std::ifstream saved(*account);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), account_file_text("me@example.com", kToken));
}

}  // namespace
}  // namespace pellum
