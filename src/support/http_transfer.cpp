#include "support/http_transfer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <system_error>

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
  return first_lower(curl_easy_strerror(code));
}

// The URL as shown to users: without user name and password, and without bytes that would break
// the line.
std::string display_url(std::string_view url) {
  std::string shown(url);
  if (CURLU* parsed = curl_url()) {
    char* user = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, shown.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_OK) {
      curl_free(user);
      curl_url_set(parsed, CURLUPART_USER, nullptr, 0);
      curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0);
      char* rebuilt = nullptr;
      if (curl_url_get(parsed, CURLUPART_URL, &rebuilt, 0) == CURLUE_OK) {
        shown = rebuilt;
        curl_free(rebuilt);
      }
    }
    curl_url_cleanup(parsed);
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
  if (easy_) curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
}

namespace {

// Loopback peers (the local agent, the policy service, test servers) are always reached
// directly: a proxy from the environment would otherwise see the session token and the local
// secret that travel to them.
bool is_loopback(const std::string& url_text) {
  auto parsed = url::parse(url_text);
  if (!parsed) return false;
  const std::string& host = parsed->host();
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

}  // namespace

std::optional<std::string> Transfer::prepare() {
  if (!is_method_token(request_.method)) return sending_error(request_.url, "invalid HTTP method");
  if (auto bad = header_error(request_.headers)) return bad;

  easy_ = curl_easy_init();
  if (!easy_) return sending_error(request_.url, "out of memory");

  auto add_header = [this](const std::string& line) {
    if (auto* grown = curl_slist_append(header_list_, line.c_str())) header_list_ = grown;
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

  curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  if (is_loopback(request_.url)) curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_SHARE, pool_->share);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  if (request_.timeout) {
    // Zero means "no limit" to curl; the shortest real limit is meant instead.
    long ms = std::max<long>(1, static_cast<long>(request_.timeout->count()));
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, ms);
  }

  if (request_.method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    if (request_.method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
  } else if (request_.method != "GET") {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
  }
  return std::nullopt;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  static_cast<Transfer*>(self)->response_.body.append(data, size * count);
  return size * count;
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto& headers = static_cast<Transfer*>(self)->response_.headers;
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line: whatever came before belonged to an interim (1xx) response.
    headers.clear();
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

void Transfer::finish(CURLcode code) {
  if (code != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_errno);
    complete(std::unexpected(sending_error(request_.url, describe(code, error_, os_errno))));
    return;
  }
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  response_.status = static_cast<int>(status);
  response_.reason = std::string(reason_phrase(response_.status));
  complete(std::move(response_));
}

void Transfer::fail(std::string text) { complete(std::unexpected(std::move(text))); }

void Transfer::complete(Result result) {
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
