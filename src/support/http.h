// The shell's HTTP client: requests run on one background network thread, so no worker ever
// waits on a socket. Each Client keeps its own connection cache; coroutine code awaits requests
// through support/http_async.h.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellum::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Limit for the whole exchange, from connecting to the last byte of the body; none when unset.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Response {
  int status = 0;
  // The standard reason phrase of `status` (not the one the server sent); "" when unknown.
  std::string reason;
  std::string body;
  // In the order received, names as the server wrote them.
  Headers headers;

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
