#include "landing.h"

#include <charconv>

namespace backend {
namespace {

// No inline script: the page's only script is its own file.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; form-action 'none'; base-uri 'none'";

// Reads the callback and the session from the form's data attributes; URLSearchParams keeps the
// callback's own parameters (the shell's state) and joins the new ones with "&".
constexpr std::string_view kScript = R"js('use strict';
const form = document.getElementById('sign-in');
form.addEventListener('submit', (event) => {
  event.preventDefault();
  const callback = new URL(form.dataset.callback);
  callback.searchParams.set('session_token', form.dataset.sessionToken);
  callback.searchParams.set('email', form.elements.email.value.trim());
  window.location.assign(callback.href);
});
)js";

std::string html_escape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string page_html(std::string_view callback, std::string_view token) {
  return R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Sign in to Pellum (stand-in)</title>
<style>body{font-family:sans-serif;max-width:24rem;margin:4rem auto}input,button{font-size:1rem;margin:.5rem 0}</style>
<script src="signin.js" defer></script>
</head>
<body>
<h1>Sign in to Pellum (stand-in)</h1>
<form id="sign-in" data-callback=")" + html_escape(callback) + R"(" data-session-token=")" + html_escape(token) + R"(">
<label for="email">E-mail</label><br>
<input id="email" name="email" type="email" autocomplete="email" required><br>
<button type="submit">Sign in</button>
</form>
</body>
</html>
)";
}

Response page_response(const Request& request, std::string_view content_type, std::string body) {
  Response response = text_response(request, http::status::ok, std::move(body));
  response.set(http::field::content_type, content_type);
  response.set("Content-Security-Policy", kPolicy);
  // The page carries the session token.
  response.set(http::field::cache_control, "no-store");
  return response;
}

}  // namespace

bool is_loopback_callback(std::string_view url) {
  for (std::string_view origin : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!url.starts_with(origin)) continue;
    // Only digits and then '/' may follow, so no user info or other host can slip in.
    std::string_view rest = url.substr(origin.size());
    unsigned port = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    const std::size_t digits = static_cast<std::size_t>(end - rest.data());
    return error == std::errc() && digits <= 5 && port >= 1 && port <= 65535 && digits < rest.size() &&
           rest[digits] == '/';
  }
  return false;
}

void Landing::add_routes(Router& router) {
  router.add(http::verb::get, "/landing/signin.html",
             [this](Request& request, beast::tcp_stream&) -> asio::awaitable<std::optional<Response>> {
               co_return sign_in_page(request);
             });
  router.add(http::verb::get, "/landing/signin.js",
             [](Request& request, beast::tcp_stream&) -> asio::awaitable<std::optional<Response>> {
               co_return page_response(request, "text/javascript; charset=utf-8", std::string(kScript));
             });
}

Response Landing::sign_in_page(const Request& request) const {
  auto callback = query_parameter(request, "callback");
  if (!callback || !is_loopback_callback(*callback)) {
    return text_response(request, http::status::bad_request,
                         "callback must be http://127.0.0.1:<port>/... or http://localhost:<port>/...\n");
  }
  return page_response(request, "text/html; charset=utf-8", page_html(*callback, token_));
}

}  // namespace backend
