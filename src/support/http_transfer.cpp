#include "support/http_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <system_error>

#include "support/fs.h"
#include "support/http_curl.h"
#include "support/loopback.h"
#include "support/panic.h"
#include "support/url.h"

namespace pellum::http::detail {
namespace {

bool is_method_token(std::string_view method) {
  return !method.empty() && !header_error(Headers{{std::string(method), ""}});
}

bool has_header(const Headers& headers, std::string_view name) {
  Response probe;
  probe.headers = headers;
  return probe.header(name).has_value();
}

std::string first_lower(std::string text) {
  // Keep acronyms such as "SSL" as they are; only a capitalised first word is lowered.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string os_text(int error) { return first_lower(fs::os_error_text(error)); }

std::string describe(CURLcode code, const char* error_buffer, long os_errno) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "operation timed out";
    case CURLE_URL_MALFORMAT: return "invalid URL";
    case CURLE_UNSUPPORTED_PROTOCOL: return "unsupported URL scheme";
    case CURLE_COULDNT_CONNECT:
      if (os_errno != 0) return first_lower(std::generic_category().message(static_cast<int>(os_errno)));
      break;
    default: break;
  }
  if (error_buffer[0] != '\0') return first_lower(error_buffer);
  return first_lower(curl().easy_strerror(code));
}

// The URL as shown to users: without user name and password, and without bytes that would break
// the line.
std::string display_url(std::string_view url) {
  std::string shown(url);
  if (CURLU* parsed = curl().url()) {
    char* user = nullptr;
    if (curl().url_set(parsed, CURLUPART_URL, shown.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl().url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_OK) {
      curl().free(user);
      curl().url_set(parsed, CURLUPART_USER, nullptr, 0);
      curl().url_set(parsed, CURLUPART_PASSWORD, nullptr, 0);
      char* rebuilt = nullptr;
      if (curl().url_get(parsed, CURLUPART_URL, &rebuilt, 0) == CURLUE_OK) {
        shown = rebuilt;
        curl().free(rebuilt);
      }
    }
    curl().url_cleanup(parsed);
  }
  std::string out;
  for (char ch : shown) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::string sending_error(std::string_view url, std::string_view detail) {
  return "error sending request for url (" + display_url(url) + "): " + std::string(detail);
}

Transfer::Transfer(std::uint64_t id, Request request, std::function<void(Result)> done,
                   std::shared_ptr<Client::Pool> pool)
    : id_(id),
      request_(std::move(request)), done_(std::move(done)), pool_(std::move(pool)) {}

Transfer::~Transfer() {
  close_body_file(false);
  if (easy_) curl().easy_cleanup(easy_);
  curl().slist_free_all(header_list_);
}

namespace {

// Loopback peers (the local agent, the policy service, test servers) are always reached
// directly: a proxy from the environment would otherwise see the session token and the local
// secret that travel to them.
bool is_loopback(const std::string& url_text) {
  auto parsed = url::parse(url_text);
  if (!parsed) return false;
  // The name localhost as well: curl resolves it to the loopback interface itself, never asking
  // a resolver.
  return is_loopback_address(*parsed) || parsed->host() == "localhost";
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_origin(const std::string& a, const std::string& b) {
  auto first = url::parse(a);
  auto second = url::parse(b);
  return first && second && first->origin() == second->origin();
}

bool named(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::ranges::any_of(names, [name](std::string_view candidate) {
    return std::ranges::equal(name, candidate, [](unsigned char a, unsigned char b) {
      return std::tolower(a) == std::tolower(b);
    });
  });
}

std::string too_large(std::size_t cap) { return "response body larger than " + std::to_string(cap) + " bytes"; }

}  // namespace

std::optional<std::string> Transfer::prepare() {
  if (!is_method_token(request_.method)) return sending_error(request_.url, "invalid HTTP method");
  if (auto bad = header_error(request_.headers)) return bad;

  if (easy_) {
    curl().easy_reset(easy_);
    curl().slist_free_all(header_list_);
    header_list_ = nullptr;
  } else {
    easy_ = curl().easy_init();
    if (!easy_) return sending_error(request_.url, "out of memory");
  }
  if (request_.body_file && body_fd_ < 0) {
    // Exclusive creation: the file is ours alone, and a link planted at the path is not followed.
    body_fd_ = ::open(request_.body_file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (body_fd_ < 0) return "could not create " + request_.body_file->string() + ": " + os_text(errno);
  }

  auto add_header = [this](const std::string& line) {
    if (auto* grown = curl().slist_append(header_list_, line.c_str())) header_list_ = grown;
  };
  for (const auto& [name, value] : request_.headers)
    // curl drops a header written as "Name:"; "Name;" is its way to send an empty value.
    add_header(value.empty() ? name + ";" : name + ": " + value);
  // curl would hold a POST body back for up to a second waiting for "100 Continue".
  if (!has_header(request_.headers, "Expect")) add_header("Expect:");

  const bool sends_body = !request_.body.empty() || request_.method == "POST" ||
                          request_.method == "PUT" || request_.method == "PATCH";
  // Otherwise curl labels every body as a submitted form.
  if (sends_body && !has_header(request_.headers, "Content-Type")) add_header("Content-Type:");

  curl().easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
  curl().easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  if (is_loopback(request_.url)) curl().easy_setopt(easy_, CURLOPT_NOPROXY, "*");
  curl().easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
  curl().easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
  curl().easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl().easy_setopt(easy_, CURLOPT_SHARE, pool_->share);
  curl().easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
  curl().easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl().easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl().easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl().easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  // Zero means "no limit" to curl; the shortest real limit is meant instead.
  auto at_least_1ms = [](auto duration) {
    return std::max<long>(1, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(duration).count()));
  };
  if (request_.timeout) {
    if (!deadline_) deadline_ = Clock::now() + *request_.timeout;
    curl().easy_setopt(easy_, CURLOPT_TIMEOUT_MS, at_least_1ms(*deadline_ - Clock::now()));
  }
  if (!request_.ca_file.empty()) curl().easy_setopt(easy_, CURLOPT_CAINFO, request_.ca_file.c_str());
  if (request_.connect_timeout) curl().easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, at_least_1ms(*request_.connect_timeout));
  if (request_.low_speed) {
    curl().easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request_.low_speed->bytes_per_second));
    curl().easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, static_cast<long>(request_.low_speed->period.count())));
  }

  if (request_.method == "HEAD") {
    curl().easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    curl().easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body.data());
    curl().easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    if (request_.method != "POST") curl().easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
  } else if (request_.method != "GET") {
    curl().easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
  }
  return std::nullopt;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  return static_cast<Transfer*>(self)->take_body(data, size * count);
}

size_t Transfer::take_body(const char* data, size_t size) {
  if (failure_) return 0;
  body_bytes_ += size;
  if (body_bytes_ > request_.max_body) {
    failure_ = too_large(request_.max_body);
    return 0;
  }
  // The body of a redirect being followed is of no use to anyone.
  if (following_) return size;
  if (body_fd_ < 0) {
    response_.body.append(data, size);
    return size;
  }
  for (size_t written = 0; written < size;) {
    ssize_t n = ::write(body_fd_, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure_ = "could not write " + request_.body_file->string() + ": " + os_text(n < 0 ? errno : EIO);
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  return size;
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  auto& headers = transfer->response_.headers;
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line: whatever came before belonged to an interim (1xx) response.
    headers.clear();
  } else if (line == "\r\n" || line == "\n") {
    if (!transfer->headers_done()) return 0;
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!headers.empty() && !trim_ows(line).empty()) {
      headers.back().second += ' ';
      headers.back().second += trim_ows(line);
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  }
  return size * count;
}

bool Transfer::headers_done() {
  long status = 0;
  curl().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  // An interim response (the final one follows), or the trailers after a chunked body.
  if (status < 200 || final_headers_) return true;
  final_headers_ = true;
  following_ = request_.max_redirects > 0 && is_redirect(status) && response_.header("Location").has_value();
  curl_off_t announced = -1;
  curl().easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (request_.method != "HEAD" && announced > 0 && static_cast<std::uint64_t>(announced) > request_.max_body) {
    failure_ = too_large(request_.max_body);
    return false;
  }
  return true;
}

namespace {

// Whether the connection was up when the transfer ended, as curl measured it: the request was
// ready to go, so TCP, TLS and any proxy tunnel were done. (curl's connect time is no help: it is
// zero for a connection reused from the pool, and stays zero until TLS is done.)
bool connection_was_up(CURL* easy) {
  curl_off_t ready = 0;
  curl().easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &ready);
  return ready > 0;
}

}  // namespace

std::string Transfer::transport_error(CURLcode code) const {
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // A limit reached before the connection (TCP and TLS) was up is the connect limit, or the
    // whole limit spent on connecting: to the user both mean the peer could not be reached.
    if (!connection_was_up(easy_)) return sending_error(request_.url, "connect timed out");
    // Once connected only two limits end a transfer with a time-out: the whole one, never
    // reached before our deadline (curl was given at least what was left of it), and the
    // low-speed one.
    if (request_.low_speed && !(deadline_ && Clock::now() >= *deadline_))
      return sending_error(request_.url, "transfer too slow: under " +
                                             std::to_string(request_.low_speed->bytes_per_second) +
                                             " bytes per second for " +
                                             std::to_string(request_.low_speed->period.count()) + " seconds");
  }
  long os_errno = 0;
  curl().easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_errno);
  return sending_error(request_.url, describe(code, error_, os_errno));
}

bool Transfer::finish(CURLcode code) {
  const bool failed = failure_ || code != CURLE_OK;
  if (!failed && following_) return next_hop();
  std::optional<std::string> error;
  if (failed) error = failure_ ? *failure_ : transport_error(code);
  if (error && !(request_.keep_status_on_body_error && final_headers_ && !following_)) {
    complete(std::unexpected(std::move(*error)));
    return false;
  }
  long status = 0;
  curl().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  response_.status = static_cast<int>(status);
  response_.reason = std::string(reason_phrase(response_.status));
  if (error) {
    response_.body.clear();
    response_.body_error = std::move(error);
  }
  complete(std::move(response_));
  return false;
}

bool Transfer::next_hop() {
  char* location = nullptr;
  curl().easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location);
  if (!location) {
    fail(sending_error(request_.url, "redirect to an invalid location"));
    return false;
  }
  std::string next(location);
  if (hops_ >= request_.max_redirects) {
    fail("too many redirects (more than " + std::to_string(request_.max_redirects) + ")");
    return false;
  }
  if (request_.redirect_check) {
    if (auto refused = request_.redirect_check(next)) {
      fail(std::move(*refused));
      return false;
    }
  }
  long status = 0;
  curl().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  if ((status == 303 && request_.method != "HEAD") || ((status == 301 || status == 302) && request_.method == "POST")) {
    request_.method = "GET";
    request_.body.clear();
    std::erase_if(request_.headers, [](const auto& header) {
      return named(header.first, {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language"});
    });
  }
  if (!same_origin(request_.url, next)) {
    std::erase_if(request_.headers, [](const auto& header) {
      return named(header.first, {"Authorization", "Cookie", "Proxy-Authorization"});
    });
  }
  request_.url = std::move(next);
  ++hops_;
  response_ = Response{};
  final_headers_ = following_ = false;
  body_bytes_ = 0;
  if (deadline_ && Clock::now() >= *deadline_) {
    fail(sending_error(request_.url, "operation timed out"));
    return false;
  }
  if (auto error = prepare()) {
    fail(std::move(*error));
    return false;
  }
  return true;
}

void Transfer::fail(std::string text) { complete(std::unexpected(std::move(text))); }

int Transfer::close_body_file(bool keep) {
  if (body_fd_ < 0) return 0;
  int error = ::close(body_fd_) == 0 ? 0 : errno;
  body_fd_ = -1;
  if (!keep || error != 0) ::unlink(request_.body_file->c_str());
  return error;
}

void Transfer::complete(Result result) {
  if (body_fd_ >= 0) {
    const bool whole = result.has_value() && !result->body_error;
    if (int error = close_body_file(whole); error != 0 && whole)
      result = std::unexpected("could not write " + request_.body_file->string() + ": " + os_text(error));
  }
  auto done = std::move(done_);
  done_ = nullptr;
  if (!done) return;
  try {
    done(std::move(result));
  } catch (...) {
    // The network thread serves every client: one throwing callback must not stop it.
    panic::report_exception(std::current_exception(), "http completion");
  }
}

}  // namespace pellum::http::detail
