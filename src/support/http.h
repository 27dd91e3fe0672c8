// The shell's HTTP client: requests run on one background network thread, so no worker ever
// waits on a socket. Each Client keeps its own connection cache; coroutine code awaits requests
// through support/http_async.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellum::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t DEFAULT_MAX_BODY = 16 * 1024 * 1024;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Limit for the whole exchange, from connecting to the last byte of the body, redirects
  // included; none when unset.
  std::optional<std::chrono::milliseconds> timeout;
  // Limit for setting up each connection: name lookup, TCP handshake and TLS handshake.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Largest body taken, counted after decoding, so a small compressed body that inflates without
  // end stops at the cap too. A larger announced length fails before the body is read; a body
  // that grows past the cap fails there. The error is "response body larger than N bytes".
  // Every request has one: a caller that forgets it still gets DEFAULT_MAX_BODY, and one that
  // needs more (a package streamed to a file) says how much.
  std::size_t max_body = DEFAULT_MAX_BODY;

  struct LowSpeed {
    std::size_t bytes_per_second = 0;
    std::chrono::seconds period{0};
  };
  // Ends the exchange when fewer than `bytes_per_second` arrive on average over `period`.
  std::optional<LowSpeed> low_speed;

  // Redirects (301, 302, 303, 307, 308 with a Location) followed at most; 0 answers the redirect
  // itself. More hops than this fail with "too many redirects (more than N)". A 303, and a 301 or
  // 302 of a POST, go on as a GET without a body; credentials (Authorization, Cookie) are not sent
  // to another origin.
  int max_redirects = 0;
  // Given each hop's absolute URL before it is requested; a returned text refuses the hop, and the
  // request fails with that text. Runs on the network thread, so it must not block.
  std::function<std::optional<std::string>(const std::string& url)> redirect_check;

  // The body goes into this file instead of Response::body. The file is created for this request
  // alone (it must not exist; a link is never followed) with permissions 0600, and removed again
  // when the request fails.
  std::optional<std::filesystem::path> body_file;

  // Once a final status has arrived, a failure while reading the body (a cut connection, the
  // body cap, a time-out) still gives a Response, with `body_error` set and an empty body.
  // Without it every such failure is a failed request, so a Response always holds a whole body.
  bool keep_status_on_body_error = false;

  // Certificate authorities (a PEM file) trusted in place of the system's store: for tests'
  // own TLS servers; empty means the system's store.
  std::filesystem::path ca_file;
};

struct Response {
  int status = 0;
  // The standard reason phrase of `status` (not the one the server sent); "" when unknown.
  std::string reason;
  std::string body;
  // In the order received, names as the server wrote them.
  Headers headers;
  // Why the body is missing: set only for requests with keep_status_on_body_error.
  std::optional<std::string> body_error;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Any answer, whatever its status, is a Response; the error is a one-line text for users.
using Result = std::expected<Response, std::string>;

class Client {
 public:
  Client();
  // Requests still in flight complete with an error; so do requests sent on a moved-from client.
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Callable from any thread. `done` runs exactly once, on the network thread, so it must not
  // block; it may send further requests.
  void send(Request request, std::function<void(Result)> done);

  // As send; calling the returned function (from any thread, any number of times) ends the
  // request with an error unless it has completed already.
  std::function<void()> send_cancellable(Request request, std::function<void(Result)> done);

  struct Pool;  // connection cache, owned jointly with the network thread

 private:
  std::shared_ptr<Pool> pool_;
};

// The IANA-registered reason phrase of a status code, or "" when the code has none.
std::string_view reason_phrase(int status);

// Checks header names and values before anything reaches the wire: a name must be an RFC 9110
// token; a value may hold no control character but tab. Returns the error text, naming the
// header but never echoing a value.
std::optional<std::string> header_error(const Headers& headers);

}  // namespace pellum::http
