// Browser sign-in end to end on the headless layer: the command's answer, the browser's request
// to the callback URL taken from the login URL, the account file, the pages, requests that do
// not complete the sign-in (and leave the wait going), another user's connection, and the
// listener's end after the completing callback or at its deadline.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/shell_state.h"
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

// Everything the peer sends until it closes (or resets) the connection.
std::string read_all(int fd) {
  std::string received;
  char buffer[512];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, got);
  return received;
}

// Sends raw bytes on a connection of its own and returns all that comes back.
std::string exchange(uint16_t port, const std::string& bytes) {
  int fd = connect_to(port);
  if (fd < 0) return "<no connection>";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string received = read_all(fd);
  ::close(fd);
  return received;
}

struct ExchangeAs {
  bool connected = false;
  std::string received;
  std::string failure;
};

// `exchange` from a child process running as `uid`, so that the socket belongs to that user.
ExchangeAs exchange_as_user(uid_t uid, int port, const std::string& request) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {false, {}, "pipe failed"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
    int fd = connect_to(port);
    if (fd < 0) ::_exit(3);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[512];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) ::write(pipe_fds[1], buffer, got);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ExchangeAs result;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.received.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.connected = code == 0;
  if (code == 2) result.failure = "could not switch to uid " + std::to_string(uid);
  else if (code == 3) result.failure = "could not connect as uid " + std::to_string(uid);
  else if (code != 0) result.failure = "child ended with " + std::to_string(status);
  return result;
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

TEST_F(SignInTest, CallbackWithoutTheSignInsStateSavesNothingAndTheWaitGoesOn) {
  struct Case {
    const char* name;
    std::string target;  // "{}" stands for this sign-in's state
  };
  const Case cases[] = {
      {"no state", "/callback?session_token=planted&email=x"},
      {"another state", "/callback?state=00000000000000000000000000000000&session_token=planted"},
      {"state cut short", "/callback?state={}&state=&session_token=planted"},
      {"state in upper case", "/callback?state={upper}&session_token=planted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto login = begin_sign_in(app_);
    ASSERT_TRUE(login) << login.error();
    Callback callback = split(callback_of(*login));
    std::string state = callback.target.substr(callback.target.find('=') + 1);
    std::string target = c.target;
    if (auto at = target.find("{}"); at != std::string::npos) target.replace(at, 2, state);
    if (auto at = target.find("{upper}"); at != std::string::npos) {
      std::string upper = state;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      target.replace(at, 7, upper);
    }

    testing::internal::CaptureStderr();
    auto reply = test::fetch(static_cast<uint16_t>(callback.port), target);
    std::string logged = testing::internal::GetCapturedStderr();

    EXPECT_EQ(reply.body, SIGN_IN_FAILED_PAGE);
    EXPECT_FALSE(fsys::exists(account_file()));
    EXPECT_TRUE(std::regex_match(
        logged, std::regex(R"(\[sign-in\] callback refused: its state does not match this sign-in \(bytes=[1-9]\d*\)\n)")))
        << logged;
    EXPECT_EQ(logged.find("planted"), std::string::npos) << "the token must never be logged";
    EXPECT_EQ(logged.find(state), std::string::npos) << "nor the state";

    EXPECT_TRUE(listening(callback.port)) << "a refused callback does not end the sign-in";
    EXPECT_EQ(browser_returns(*login, "session_token=real").body, SIGNED_IN_PAGE);
    EXPECT_EQ(read_text(account_file()), R"({"email":"","session_token":"real"})");
    EXPECT_TRUE(listener_gone(callback.port));
    fsys::remove(account_file());
  }
}

TEST_F(SignInTest, CallbackWithoutTokenSavesNothingAndAnswersThatSignInDidNotComplete) {
  auto login = begin_sign_in(app_);
  ASSERT_TRUE(login);
  Callback callback = split(callback_of(*login));
  testing::internal::CaptureStderr();
  auto reply = browser_returns(*login, "session_token=tok&session_token=");
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(reply.headers["content-length"], std::to_string(SIGN_IN_FAILED_PAGE.size()));
  EXPECT_EQ(reply.body, SIGN_IN_FAILED_PAGE);
  EXPECT_FALSE(fsys::exists(account_file()));
  EXPECT_TRUE(logged.starts_with("[sign-in] callback received but no session_token in it (bytes=")) << logged;
  EXPECT_TRUE(listening(callback.port));
}

// What the browser and others may send before the real callback: a silent pre-connection that
// stays open, the page's icon, a form post, a client that leaves at once, a refused callback a
// second later. Each is answered (but the one that left) and none ends the wait or passes for
// another user; the real callback then completes while the silent connection is still open.
TEST_F(SignInTest, StrayRequestsBeforeTheRealCallbackLeaveTheWaitGoing) {
  auto login = begin_sign_in(app_);
  ASSERT_TRUE(login);
  Callback callback = split(callback_of(*login));
  const uint16_t port = static_cast<uint16_t>(callback.port);

  testing::internal::CaptureStderr();
  int silent = connect_to(callback.port);
  ASSERT_GE(silent, 0);
  EXPECT_EQ(test::fetch(port, "/favicon.ico").body, SIGN_IN_FAILED_PAGE);
  EXPECT_EQ(exchange(port, "POST /callback HTTP/1.1\r\nContent-Length: 19\r\n\r\nsession_token=tok"),
            sign_in_failed_reply());
  ::close(connect_to(callback.port));
  EXPECT_EQ(test::fetch(port, "/callback?state=0&session_token=wrong").body, SIGN_IN_FAILED_PAGE);
  std::this_thread::sleep_for(1s);  // the person tries again a moment later
  EXPECT_TRUE(listening(callback.port));
  EXPECT_EQ(browser_returns(*login, "session_token=real&email=me%40x").body, SIGNED_IN_PAGE);
  std::string logged = testing::internal::GetCapturedStderr();

  EXPECT_EQ(read_text(account_file()), R"({"email":"me@x","session_token":"real"})");
  EXPECT_TRUE(listener_gone(callback.port));
  EXPECT_EQ(read_all(silent), "") << "the pre-connection is closed unanswered once the sign-in is done";
  ::close(silent);
  EXPECT_EQ(logged.find("does not come from this user"), std::string::npos) << logged;
  EXPECT_NE(logged.find("[sign-in] callback refused: its state does not match this sign-in"), std::string::npos)
      << logged;
}

TEST_F(SignInTest, SilentClientGetsTheFailurePageAfterTheReadTimeOut) {
  SignInLimits limits;
  limits.read_timeout = 200ms;
  auto login = begin_sign_in(app_, limits);
  ASSERT_TRUE(login);
  Callback callback = split(callback_of(*login));

  testing::internal::CaptureStderr();
  int fd = connect_to(callback.port);
  ASSERT_GE(fd, 0);
  std::string received = read_all(fd);
  ::close(fd);
  std::string logged = testing::internal::GetCapturedStderr();

  EXPECT_EQ(received, sign_in_failed_reply());
  EXPECT_EQ(logged, "[sign-in] callback received but no session_token in it (bytes=0)\n");
  EXPECT_TRUE(listening(callback.port));
  EXPECT_EQ(browser_returns(*login, "session_token=later").body, SIGNED_IN_PAGE);
}

// Another local user can read the login URL (it is on the browser's command line), so the
// right state alone must not let them plant their session.
TEST_F(SignInTest, AnotherUsersCallbackIsClosedUnansweredAndTheUsersOwnStillSucceeds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (setresuid)";
  auto login = begin_sign_in(app_);
  ASSERT_TRUE(login);
  Callback callback = split(callback_of(*login));
  const std::string request =
      "GET " + callback.target + "&session_token=intruder&email=eve HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  testing::internal::CaptureStderr();
  const ExchangeAs intruder = exchange_as_user(65534, callback.port, request);
  std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(intruder.connected) << intruder.failure;
  EXPECT_EQ(intruder.received, "") << "no reply to another user";
  EXPECT_FALSE(fsys::exists(account_file()));
  EXPECT_EQ(logged, "[sign-in] connection refused: it does not come from this user\n");
  EXPECT_TRUE(listening(callback.port));

  EXPECT_EQ(browser_returns(*login, "session_token=mine&email=me").body, SIGNED_IN_PAGE);
  EXPECT_EQ(read_text(account_file()), R"({"email":"me","session_token":"mine"})");
}

// What keeps the account file from being written, and how it is undone again.
struct Unwritable {
  const char* name;
  void (*block)(const fsys::path& file);
  void (*unblock)(const fsys::path& file);
  const char* system_error;
  bool stops_root;  // whether it holds against root, who writes past permissions
};
void PrintTo(const Unwritable& c, std::ostream* out) { *out << c.name; }

const Unwritable UNWRITABLE[] = {
    {"DirectoryInTheFilesPlace", [](const fsys::path& file) { fsys::create_directories(file / "inside"); },
     [](const fsys::path& file) { fsys::remove_all(file); }, "Is a directory", true},
    {"ReadOnlyDataDirectory",
     [](const fsys::path& file) {
       fsys::create_directories(file.parent_path());
       fsys::permissions(file.parent_path(), fsys::perms::owner_read | fsys::perms::owner_exec);
     },
     [](const fsys::path& file) { fsys::permissions(file.parent_path(), fsys::perms::owner_all); },
     "Permission denied", false},
};

class UnwritableAccountFile : public SignInTest, public testing::WithParamInterface<Unwritable> {};

// A session the shell did not keep is no sign-in: the browser is told so, the shell says why, and
// the wait goes on, so the same callback succeeds once the file can be written.
TEST_P(UnwritableAccountFile, GetsTheFailurePageAndALineNamingTheFile) {
  const Unwritable& c = GetParam();
  if (!c.stops_root && ::geteuid() == 0) GTEST_SKIP() << "root writes whatever the permissions";
  auto login = begin_sign_in(app_);
  ASSERT_TRUE(login) << login.error();
  Callback callback = split(callback_of(*login));
  c.block(account_file());

  testing::internal::CaptureStderr();
  auto reply = browser_returns(*login, "session_token=kept-secret&email=me%40x");
  std::string logged = testing::internal::GetCapturedStderr();
  c.unblock(account_file());

  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, SIGN_IN_FAILED_PAGE);
  EXPECT_EQ(logged, "[sign-in] could not save the account: " + account_file().string() + ": " + c.system_error + "\n");
  EXPECT_EQ(logged.find("kept-secret"), std::string::npos) << "the token must never be logged";
  EXPECT_EQ(app_.invoke("get_managed_session_token").get().value, "") << "still signed out";
  EXPECT_TRUE(listening(callback.port));

  EXPECT_EQ(browser_returns(*login, "session_token=kept-secret&email=me%40x").body, SIGNED_IN_PAGE);
  EXPECT_EQ(read_text(account_file()), R"({"email":"me@x","session_token":"kept-secret"})");
  EXPECT_TRUE(listener_gone(callback.port));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableAccountFile, testing::ValuesIn(UNWRITABLE),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignInTest, NoConnectionUntilTheDeadlineEndsTheListenerSilently) {
  SignInLimits limits;
  limits.wait_for_connection = 300ms;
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
