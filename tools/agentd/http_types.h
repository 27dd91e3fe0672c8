// The HTTP vocabulary shared by the daemon's units: Beast string-bodied messages and a helper that
// makes a JSON answer matching the request's keep-alive wish.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <string>

namespace agentd {

namespace asio = boost::asio;
namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response json_response(const Request& request, http::status status, const nlohmann::json& body);
Response text_response(const Request& request, http::status status, std::string body,
                       std::string content_type = "application/json");

// Compact JSON that never throws on invalid UTF-8 coming in from a request.
std::string to_json(const nlohmann::json& value);

}  // namespace agentd
