#include "managed_auth/sign_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>

#include "managed_auth/account.h"
#include "managed_auth/landing_url.h"
#include "managed_auth/sign_in_callback.h"
#include "support/fs.h"
#include "support/thread.h"
#include "support/uuid.h"

namespace pellum {
namespace {

std::string system_text(int error) { return fs::os_error_text(error); }

void write_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Owns one socket descriptor.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The listener bound to 127.0.0.1 on a port of the system's choice, non-blocking, and its port.
std::expected<std::pair<std::shared_ptr<Socket>, int>, std::string> open_listener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_text(errno));
  auto listener = std::make_shared<Socket>(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0)
    return std::unexpected(system_text(errno));
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(system_text(errno));
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(system_text(errno));
  return std::pair{listener, static_cast<int>(ntohs(address.sin_port))};
}

// Waits for one connection until the deadline; none at the deadline or after a failure.
std::unique_ptr<Socket> accept_one(const Socket& listener, const SignInLimits& limits) {
  auto deadline = std::chrono::steady_clock::now() + limits.wait_for_connection;
  for (;;) {
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return std::make_unique<Socket>(fd);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      write_line("sign-in listener accept failed: " + system_text(errno));
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(limits.poll);
  }
}

// One read of at most CALLBACK_MAX_BYTES; a failure or the time-out counts as nothing read.
std::string read_request(const Socket& connection, const SignInLimits& limits) {
  int flags = ::fcntl(connection.fd(), F_GETFL);
  if (flags >= 0) ::fcntl(connection.fd(), F_SETFL, flags & ~O_NONBLOCK);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limits.read_timeout).count();
  timeval timeout{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string buffer(CALLBACK_MAX_BYTES, '\0');
  ssize_t got = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
  buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return buffer;
}

void write_all(const Socket& connection, std::string_view data) {
  while (!data.empty()) {
    // No SIGPIPE: a browser that has gone away must not end the shell.
    ssize_t sent = ::send(connection.fd(), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    data.remove_prefix(static_cast<size_t>(sent));
  }
}

// Compares without stopping at the first difference, so the time taken tells nothing of the state.
bool same_state(const std::optional<std::string>& given, const std::string& expected) {
  if (!given || given->size() != expected.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < expected.size(); ++i) difference |= static_cast<unsigned char>((*given)[i] ^ expected[i]);
  return difference == 0;
}

void handle_callback(desktop::App& app, std::string_view request, const std::string& state) {
  CallbackFields fields = parse_callback(request);
  std::string bytes = std::to_string(request.size());
  if (fields.session_token.empty())
    write_line("[sign-in] callback received but no session_token in it (bytes=" + bytes + ")");
  else if (!same_state(fields.state, state))
    write_line("[sign-in] callback refused: its state does not match this sign-in (bytes=" + bytes + ")");
  else
    save_account(app, fields.email, fields.session_token);
}

void sign_in_listener(std::shared_ptr<Socket> listener, desktop::App& app, std::string state, SignInLimits limits) {
  auto connection = accept_one(*listener, limits);
  if (!connection) return;
  std::string request = read_request(*connection, limits);
  handle_callback(app, request, state);
  write_all(*connection, signed_in_reply());
  // The connection closes before the listener, both without a shutdown step.
  connection.reset();
  listener.reset();
}

}  // namespace

std::expected<std::string, std::string> begin_sign_in(desktop::App& app, SignInLimits limits) {
  auto opened = open_listener();
  if (!opened) return std::unexpected(opened.error());
  auto [listener, port] = std::move(*opened);
  std::string state = uuid::v4().simple();
  std::string callback = "http://127.0.0.1:" + std::to_string(port) + "/callback?state=" + state;
  std::string login = login_url(landing_base(), callback);
  auto thread = spawn_thread("sign-in listener", [listener = std::move(listener), &app, state, limits]() mutable {
    sign_in_listener(std::move(listener), app, std::move(state), limits);
  });
  if (!thread) return std::unexpected(thread.error());
  thread->detach();
  return login;
}

CommandResult start_managed_sign_in(CommandCall& call) {
  auto login = begin_sign_in(call.app);
  if (!login) return std::unexpected(login.error());
  Json answer = Json::object();
  answer["login_url"] = *login;
  answer["ok"] = true;
  return answer;
}

}  // namespace pellum
