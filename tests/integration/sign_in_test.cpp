// Browser sign-in end to end on the headless layer: the command's answer, the browser's request
// to the callback URL taken from the login URL, the account file, the page, and the listener's
// end after one connection or at its deadline.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent_supervision/shell_state.h"
#include "desktop/headless/headless_app.h"
#include "fixtures/files.h"
#include "fixtures/headless_config.h"
#include "fixtures/loopback_fetch.h"
#include "fixtures/temp_home.h"
#include "managed_auth/sign_in.h"
#include "managed_auth/sign_in_callback.h"
#include "shell/dispatcher.h"
#include "support/form_urlencoded.h"
#include "support/url.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

using test::read_text;

// A connected socket to 127.0.0.1:port, or -1 when nothing listens there.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

// Whether a socket listens on 127.0.0.1:port, from the kernel's table, so that asking does not
// hand the listener a connection.
bool listening(int port) {
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

// The listener is closed once the port no longer listens; polled with a deadline.
bool listener_gone(int port, std::chrono::milliseconds deadline = 10s) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (!listening(port)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The callback URL as the landing page takes it from the login URL's `callback` parameter.
std::string callback_of(const std::string& login_url) {
  auto query = login_url.substr(login_url.find('?') + 1);
  for (const auto& [name, value] : url::form_urlencoded_parse(query))
    if (name == "callback") return value;
  return {};
}

struct Callback {
  int port = 0;
  std::string target;  // path and query
};

Callback split(const std::string& callback_url) {
  auto parsed = url::parse(callback_url);
  EXPECT_TRUE(parsed.has_value()) << callback_url;
  Callback c;
  c.port = parsed->port().value_or(0);
  c.target = parsed->pathname() + parsed->search();
  return c;
}

class SignInTest : public testing::Test {
 protected:
  void SetUp() override {
    home_.set("VARDIN_LANDING_BASE_URL", "https://land.example/");
    app_.manage(state_);
    ASSERT_TRUE(app_.start());
  }

  fsys::path account_file() const { return home_ / "data" / "app.vardin.desktop" / "account.json"; }

  // What the browser does after a sign-in: the callback URL with the session added to its query.
  test::FetchReply browser_returns(const std::string& login_url, const std::string& added) {
    Callback c = split(callback_of(login_url));
    return test::fetch(static_cast<uint16_t>(c.port), c.target + "&" + added);
  }

  test::TempHome home_{"signin", {{"XDG_DATA_HOME", "data"}}};
  std::shared_ptr<ShellState> state_ = std::make_shared<ShellState>();
  desktop::headless::HeadlessApp app_{test::app_config(), test::command_handlers()};
};

TEST_F(SignInTest, BrowserCallbackSavesTheAccountAndEndsTheListener) {
  auto answer = app_.invoke("start_managed_sign_in").get();
  ASSERT_TRUE(answer.ok) << answer.error;
  ASSERT_EQ(answer.value.size(), 2u);
  EXPECT_EQ(answer.value.begin().key(), "login_url");
  EXPECT_EQ(answer.value["ok"], true);
  std::string login = answer.value["login_url"];
  EXPECT_TRUE(login.starts_with("https://land.example/signin.html?callback=http%3A%2F%2F127.0.0.1%3A")) << login;
  Callback callback = split(callback_of(login));
  EXPECT_TRUE(callback.target.starts_with("/callback?state=")) << callback.target;

  testing::internal::CaptureStderr();
  auto reply = browser_returns(login, "session_token=tok%2Bsecret&email=%C3%A9@b.c");
  std::string logged = testing::internal::GetCapturedStderr();

  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(reply.body, SIGNED_IN_PAGE);
  EXPECT_EQ(read_text(account_file()), "{\"email\":\"\u00e9@b.c\",\"session_token\":\"tok+secret\"}");
  EXPECT_EQ(logged, "");
  EXPECT_TRUE(listener_gone(callback.port));
  EXPECT_ANY_THROW(browser_returns(login, "session_token=second")) << "a second callback finds no listener";
  EXPECT_EQ(app_.invoke("get_managed_session_token").get().value, "tok+secret");
}

TEST_F(SignInTest, CallbackWithoutTheSignInsStateSavesNothing) {
  struct Case {
    const char* name;
    std::string target;  // "{}" stands for this sign-in's state
  };
  const Case cases[] = {
      {"no state", "/callback?session_token=planted&email=x"},
      {"another state", "/callback?state=00000000000000000000000000000000&session_token=planted"},
      {"state cut short", "/callback?state={}&state=&session_token=planted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto login = begin_sign_in(app_);
    ASSERT_TRUE(login) << login.error();
    Callback callback = split(callback_of(*login));
    std::string state = callback.target.substr(callback.target.find('=') + 1);
    std::string target = c.target;
    if (auto at = target.find("{}"); at != std::string::npos) target.replace(at, 2, state);

    testing::internal::CaptureStderr();
    auto reply = test::fetch(static_cast<uint16_t>(callback.port), target);
    std::string logged = testing::internal::GetCapturedStderr();

    EXPECT_EQ(reply.body, SIGNED_IN_PAGE);
    EXPECT_FALSE(fsys::exists(account_file()));
    EXPECT_TRUE(logged.starts_with("[sign-in] callback refused: its state does not match this sign-in (bytes="))
        << logged;
    EXPECT_EQ(logged.find("planted"), std::string::npos) << "the token must never be logged";
    EXPECT_TRUE(listener_gone(callback.port));
  }
}

TEST_F(SignInTest, CallbackWithoutTokenSavesNothingAndStillAnswers) {
  auto login = begin_sign_in(app_);
  ASSERT_TRUE(login);
  Callback callback = split(callback_of(*login));
  testing::internal::CaptureStderr();
  auto reply = browser_returns(*login, "session_token=tok&session_token=");
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.body, SIGNED_IN_PAGE);
  EXPECT_FALSE(fsys::exists(account_file()));
  EXPECT_TRUE(logged.starts_with("[sign-in] callback received but no session_token in it (bytes=")) << logged;
  EXPECT_TRUE(listener_gone(callback.port));
}

TEST_F(SignInTest, SilentClientGetsThePageAfterTheReadTimeOut) {
  SignInLimits limits;
  limits.read_timeout = 200ms;
  auto login = begin_sign_in(app_, limits);
  ASSERT_TRUE(login);
  Callback callback = split(callback_of(*login));

  testing::internal::CaptureStderr();
  int fd = connect_to(callback.port);
  ASSERT_GE(fd, 0);
  std::string received;
  char buffer[512];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, got);
  ::close(fd);
  std::string logged = testing::internal::GetCapturedStderr();

  EXPECT_EQ(received, signed_in_reply());
  EXPECT_EQ(logged, "[sign-in] callback received but no session_token in it (bytes=0)\n");
  EXPECT_TRUE(listener_gone(callback.port));
}

TEST_F(SignInTest, NoConnectionUntilTheDeadlineEndsTheListenerSilently) {
  SignInLimits limits;
  limits.wait_for_connection = 300ms;
  limits.poll = 20ms;
  testing::internal::CaptureStderr();
  auto login = begin_sign_in(app_, limits);
  ASSERT_TRUE(login);
  Callback callback = split(callback_of(*login));
  EXPECT_TRUE(listening(callback.port));
  EXPECT_TRUE(listener_gone(callback.port));
  EXPECT_LT(connect_to(callback.port), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fsys::exists(account_file()));
}

TEST_F(SignInTest, TwoSignInsListenApartAndBothSave) {
  auto first = begin_sign_in(app_);
  auto second = begin_sign_in(app_);
  ASSERT_TRUE(first && second);
  EXPECT_NE(split(callback_of(*first)).port, split(callback_of(*second)).port);

  browser_returns(*second, "session_token=two&email=b");
  EXPECT_EQ(read_text(account_file()), R"({"email":"b","session_token":"two"})");
  browser_returns(*first, "session_token=one");
  EXPECT_EQ(read_text(account_file()), R"({"email":"","session_token":"one"})");
}

}  // namespace
}  // namespace pellum
