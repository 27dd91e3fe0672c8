/*
 * Builds the backend's responses, reads the request target's path and query, and keeps a route
 * table searched by method and path. Both response builders copy the request's HTTP version and
 * keep-alive flag and set the body length. The query and path helpers share one percent decoder
 * that differs only in how it treats '+'.
 */
#include "http_types.h"

namespace backend {
namespace {

// Returns -1 for anything but a hex digit, so callers can reject a bad escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text, bool plus_is_space = true) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after '%': "%41" becomes "A", while "%4" or "%zz" is copied
    // through literally.
    if (text[i] == '%' && i + 2 < text.size() &&
        hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i] == '+' && plus_is_space ? ' ' : text[i];
    }
  }
  return decoded;
}

}  // namespace

Response text_response(const Request& request, http::status status, std::string body) {
  Response response(status, request.version());
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  // Sets Content-Length from the body, so the body must be assigned first.
  response.prepare_payload();
  return response;
}

Response json_response(const Request& request, http::status status, const nlohmann::json& body) {
  Response response(status, request.version());
  response.set(http::field::content_type, "application/json");
  response.keep_alive(request.keep_alive());
  // Invalid UTF-8 in strings is replaced instead of throwing, so a reply is always produced.
  response.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  response.prepare_payload();
  return response;
}

std::string_view path_of(const Request& request) {
  std::string_view target = request.target();
  return target.substr(0, target.find('?'));
}

std::optional<std::string> query_parameter(const Request& request, std::string_view name) {
  std::string_view target = request.target();
  auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    // The min stops the last pair, which has no '&' after it, from removing past the end.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    auto equals = pair.find('=');
    // Names are decoded too, so "a%62=1" matches "ab"; the first matching pair wins.
    if (percent_decode(pair.substr(0, equals)) != name) continue;
    // A bare name such as "?debug" yields an empty value rather than none.
    return equals == std::string_view::npos ? std::string() : percent_decode(pair.substr(equals + 1));
  }
  return std::nullopt;
}

std::string decode_path_segment(std::string_view segment) { return percent_decode(segment, false); }

void Router::add(http::verb method, std::string path, Handler handler) {
  routes_.push_back({method, std::move(path), std::move(handler)});
}

void Router::add_prefix(http::verb method, std::string prefix, Handler handler) {
  routes_.push_back({method, std::move(prefix), std::move(handler), true});
}

const Handler* Router::find(const Request& request) const {
  const std::string_view path = path_of(request);
  for (const auto& route : routes_) {
    // All exact routes are tried before any prefix, so an exact path wins whatever order the
    // routes were added in; prefixes are then tried in insertion order.
    if (route.method == request.method() && !route.prefix && route.path == path) return &route.handler;
  }
  for (const auto& route : routes_) {
    if (route.method == request.method() && route.prefix && path.starts_with(route.path)) return &route.handler;
  }
  // No route for this method and path, including a path that is known only under another method.
  return nullptr;
}

}  // namespace backend
