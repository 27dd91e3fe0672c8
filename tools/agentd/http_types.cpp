/*
 * Builds Beast responses with a server name, content type, the request's HTTP version and
 * keep-alive, and a sized body. json_response passes the body through to_json first.
 */
#include "http_types.h"

namespace agentd {

Response text_response(const Request& request, http::status status, std::string body,
                       std::string content_type) {
  Response response{status, request.version()};
  response.set(http::field::server, "vardin-agentd");
  response.set(http::field::content_type, content_type);
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

Response json_response(const Request& request, http::status status, const nlohmann::json& body) {
  return text_response(request, status, to_json(body));
}

std::string to_json(const nlohmann::json& value) {
  // -1 means a single line, and error_handler_t::replace substitutes U+FFFD for invalid UTF-8
  // instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace agentd
