/*
 * Serves the sign-in page and the target of its form. The page is returned only for a callback on
 * the loopback address. The form comes back from the browser by GET and is answered with a 303
 * redirect to that callback, carrying the session token and the e-mail that was entered. Both
 * steps check the callback again, so the continue route refuses a bad callback even when called
 * directly. The page is a fixed template with the escaped callback in it, served with a strict
 * content policy and without caching.
 */
#include "landing.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace backend {
namespace {

// The page has no script at all: the form is sent by the browser itself and the answer to it
// sends the browser on to the callback.
constexpr std::string_view kPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'";

// application/x-www-form-urlencoded, as a browser writes a form's fields.
std::string form_encode(std::string_view text) {
  // Indexed by each half-byte, so '@' (0x40) becomes "%40".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    // Letters, digits and * - . _ pass unchanged, a space becomes '+', and every other byte is
    // percent-encoded; e.g. "a b@c" gives "a+b%40c".
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      encoded += static_cast<char>(c);
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Empty or all-blank input gives an empty view; otherwise "  a b \n" gives "a b".
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string html_escape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      // Escaping both kinds of quote keeps the callback inside the value attribute it is written
      // into.
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// The form's relative action "continue" resolves next to this page, to /landing/continue.
std::string page_html(std::string_view callback) {
  return R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Sign in to Pellum (stand-in)</title>
<style>body{font-family:sans-serif;max-width:24rem;margin:4rem auto}input,button{font-size:1rem;margin:.5rem 0}</style>
</head>
<body>
<h1>Sign in to Pellum (stand-in)</h1>
<form id="sign-in" method="get" action="continue">
<input type="hidden" name="callback" value=")" + html_escape(callback) + R"(">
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
  // Replaces the plain-text type that text_response set.
  response.set(http::field::content_type, content_type);
  response.set("Content-Security-Policy", kPolicy);
  response.set(http::field::cache_control, "no-store");
  return response;
}

}  // namespace

bool is_loopback_callback(std::string_view url) {
  // No blanks or control characters: the URL goes into a Location header as it is.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  // The first matching origin decides; a URL that starts with neither is refused.
  for (std::string_view origin : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!url.starts_with(origin)) continue;
    // Only digits and then '/' may follow, so no user info or other host can slip in.
    std::string_view rest = url.substr(origin.size());
    unsigned port = 0;
    // from_chars takes no sign or blank, so the port must start with a digit; on failure end stays
    // at the start and digits is 0.
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    const std::size_t digits = static_cast<std::size_t>(end - rest.data());
    return error == std::errc() && digits <= 5 && port >= 1 && port <= 65535 && digits < rest.size() &&
           rest[digits] == '/';
  }
  return false;
}

void Landing::add_routes(Router& router) {
  router.add(http::verb::get, "/landing/signin.html",
             [](Request& request, beast::tcp_stream&) -> asio::awaitable<std::optional<Response>> {
               // Needs no capture; the continue route below captures this for the token, so the
               // Landing must outlive the router's use of that handler.
               co_return sign_in_page(request);
             });
  router.add(http::verb::get, "/landing/continue",
             [this](Request& request, beast::tcp_stream&) -> asio::awaitable<std::optional<Response>> {
               co_return back_to_callback(request);
             });
}

namespace {

Response refuse_callback(const Request& request) {
  return text_response(request, http::status::bad_request,
                       "callback must be http://127.0.0.1:<port>/... or http://localhost:<port>/...\n");
}

}  // namespace

Response Landing::sign_in_page(const Request& request) {
  auto callback = query_parameter(request, "callback");
  // A missing or non-loopback callback gets a plain-text 400 instead of the page.
  if (!callback || !is_loopback_callback(*callback)) return refuse_callback(request);
  return page_response(request, "text/html; charset=utf-8", page_html(*callback));
}

Response Landing::back_to_callback(const Request& request) const {
  auto callback = query_parameter(request, "callback");
  if (!callback || !is_loopback_callback(*callback)) return refuse_callback(request);
  std::string destination = *callback;
  // The session joins the callback's own query (the shell's state), before any fragment.
  const std::size_t fragment = std::min(destination.find('#'), destination.size());
  const bool has_query = destination.substr(0, fragment).find('?') != std::string::npos;
  // Blanks around the e-mail are trimmed; a missing e-mail still adds an empty email parameter.
  const std::string email(trim_blanks(query_parameter(request, "email").value_or("")));
  destination.insert(fragment, std::string(has_query ? "&" : "?") + "session_token=" + form_encode(token_) +
                                   "&email=" + form_encode(email));
  // 303 makes the browser follow the Location with a GET.
  Response response = text_response(request, http::status::see_other, "signed in; back to the shell\n");
  response.set(http::field::location, destination);
  // The address carries the session token.
  response.set(http::field::cache_control, "no-store");
  return response;
}

}  // namespace backend
