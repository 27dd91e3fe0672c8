#include "managed_auth/sign_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/account.h"
#include "managed_auth/landing_url.h"
#include "managed_auth/sign_in_callback.h"
#include "support/fs.h"
#include "support/port_owner.h"
#include "support/thread.h"

namespace pellum {
namespace {

using Clock = std::chrono::steady_clock;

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
  return given && given->size() == expected.size() &&
         sodium_memcmp(given->data(), expected.data(), expected.size()) == 0;
}

// Saves the session when the request carries this sign-in's state and a token; true once it is
// saved.
bool complete_sign_in(desktop::App& app, std::string_view request, const std::string& state) {
  CallbackFields fields = parse_callback(request);
  std::string bytes = std::to_string(request.size());
  if (fields.session_token.empty()) {
    write_line("[sign-in] callback received but no session_token in it (bytes=" + bytes + ")");
    return false;
  }
  if (!same_state(fields.state, state)) {
    write_line("[sign-in] callback refused: its state does not match this sign-in (bytes=" + bytes + ")");
    return false;
  }
  // A session that was not kept is no sign-in: the browser must not say "Signed in".
  if (auto saved = write_account(app, fields.email, fields.session_token); !saved) {
    write_line("[sign-in] could not save the account: " + saved.error());
    return false;
  }
  return true;
}

// Failures of accept(2) that concern only the connection being accepted (see its manual);
// the listener itself is fine and the next accept may succeed.
bool connection_failure(int error) {
  switch (error) {
    case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN:
    case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case EPERM:
      return true;
    default:
      return false;
  }
}

// The listener's wait: any number of connections open at once, each read once when its request
// arrives or its read time-out passes, so a browser's idle pre-connection or a stray request
// never holds up or ends the sign-in. It ends with the first request that completes it, at the
// deadline, or at an accept failure of the listener itself.
class Listener {
 public:
  Listener(std::shared_ptr<Socket> socket, desktop::App& app, std::string state, SignInLimits limits)
      : socket_(std::move(socket)), app_(app), state_(std::move(state)), limits_(limits) {}

  void run() {
    const auto deadline = Clock::now() + limits_.wait_for_connection;
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline) return;
      auto woken = wait_for_activity(std::min(deadline, next_read_deadline()) - now);
      if (!woken) {
        write_line("sign-in listener accept failed: " + system_text(woken.error()));
        return;
      }
      if (!*woken) continue;
      if (listener_ready_ && !accept_pending()) return;
      if (serve_ready_connections()) return;
    }
  }

 private:
  struct Connection {
    std::unique_ptr<Socket> socket;
    Clock::time_point read_deadline;
    bool readable = false;
  };

  // Connections past this many wait in the listener's backlog until one is answered.
  static constexpr size_t MAX_OPEN_CONNECTIONS = 32;

  Clock::time_point next_read_deadline() const {
    auto earliest = Clock::time_point::max();
    for (const auto& c : open_) earliest = std::min(earliest, c.read_deadline);
    return earliest;
  }

  // Polls the listener and the open connections; false when interrupted.
  std::expected<bool, int> wait_for_activity(Clock::duration limit) {
    std::vector<pollfd> watched;
    const bool accepting = open_.size() < MAX_OPEN_CONNECTIONS;
    if (accepting) watched.push_back({socket_->fd(), POLLIN, 0});
    for (const auto& c : open_) watched.push_back({c.socket->fd(), POLLIN, 0});
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(limit, Clock::duration::zero())).count();
    int timeout = static_cast<int>(std::min<long long>(ms, 60'000));
    if (::poll(watched.data(), watched.size(), timeout) < 0) {
      if (errno == EINTR) return false;
      return std::unexpected(errno);
    }
    size_t at = 0;
    listener_ready_ = accepting && watched[at++].revents != 0;
    for (auto& c : open_) c.readable = watched[at++].revents != 0;
    return true;
  }

  // Accepts every pending connection; false when the listener failed and the wait must end.
  bool accept_pending() {
    while (open_.size() < MAX_OPEN_CONNECTIONS) {
      int fd = ::accept4(socket_->fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || connection_failure(errno)) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        write_line("sign-in listener accept failed: " + system_text(errno));
        return false;
      }
      auto connection = std::make_unique<Socket>(fd);
      // The login URL is visible to every user of the machine (a browser's command line), so a
      // callback counts only from a socket of the user running the shell. Anyone else's
      // connection is closed unanswered, and so is one whose peer has already closed its socket
      // (it belongs to nobody any more).
      const auto peer = connection_peer_uid(fd);
      if (peer != ::geteuid()) {
        if (peer) write_line("[sign-in] connection refused: it does not come from this user");
        continue;
      }
      open_.push_back({std::move(connection), Clock::now() + limits_.read_timeout});
    }
    return true;
  }

  // Reads and answers every connection whose request came or whose time ran out; true when one
  // of them completed the sign-in.
  bool serve_ready_connections() {
    const auto now = Clock::now();
    for (auto it = open_.begin(); it != open_.end();) {
      if (!it->readable && now < it->read_deadline) {
        ++it;
        continue;
      }
      const bool completed = answer(*it->socket, it->readable ? read_request(*it->socket) : std::string());
      // Closed without a shutdown step, as soon as it is answered.
      it = open_.erase(it);
      if (completed) return true;
    }
    return false;
  }

  // One read of at most CALLBACK_MAX_BYTES; a failure counts as nothing read.
  static std::string read_request(const Socket& connection) {
    std::string buffer(CALLBACK_MAX_BYTES, '\0');
    ssize_t got;
    do got = ::recv(connection.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return buffer;
  }

  bool answer(const Socket& connection, std::string_view request) {
    const bool completed = complete_sign_in(app_, request, state_);
    write_all(connection, completed ? signed_in_reply() : sign_in_failed_reply());
    return completed;
  }

  std::shared_ptr<Socket> socket_;
  desktop::App& app_;
  std::string state_;
  SignInLimits limits_;
  std::vector<Connection> open_;
  bool listener_ready_ = false;
};

}  // namespace

std::expected<std::string, std::string> new_sign_in_state() {
  // Idempotent and thread-safe; it fails only when the system's entropy cannot be reached.
  if (sodium_init() < 0) return std::unexpected(std::string("the system's random source is unavailable"));
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex);
}

std::expected<std::string, std::string> begin_sign_in(desktop::App& app, SignInLimits limits) {
  auto state = new_sign_in_state();
  if (!state) return std::unexpected(state.error());
  auto opened = open_listener();
  if (!opened) return std::unexpected(opened.error());
  auto [listener, port] = std::move(*opened);
  std::string callback = "http://127.0.0.1:" + std::to_string(port) + "/callback?state=" + *state;
  std::string login = login_url(landing_base(), callback);
  auto thread = spawn_thread("sign-in listener", [listener = std::move(listener), &app, state = *state, limits]() mutable {
    // The listening socket is closed when the wait ends, before the thread does.
    Listener(std::move(listener), app, std::move(state), limits).run();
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
