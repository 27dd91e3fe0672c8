// The backend's HTTP vocabulary and its route table: a route answers with a response, or takes
// the connection over (a WebSocket upgrade) and answers nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response text_response(const Request& request, http::status status, std::string body);
Response json_response(const Request& request, http::status status, const nlohmann::json& body);

// The request target's path (no query) and the value of one query parameter, percent-decoded.
std::string_view path_of(const Request& request);
std::optional<std::string> query_parameter(const Request& request, std::string_view name);

// A path segment percent-decoded; unlike a query value, '+' stays '+'.
std::string decode_path_segment(std::string_view segment);

using Handler = std::function<asio::awaitable<std::optional<Response>>(Request&, beast::tcp_stream&)>;

class Router {
 public:
  void add(http::verb method, std::string path, Handler handler);
  // For paths that carry a name inside them; the handler reads the rest of the path itself.
  void add_prefix(http::verb method, std::string prefix, Handler handler);
  // The handler of the method and exact path, else of the first matching prefix, if any.
  const Handler* find(const Request& request) const;

 private:
  struct Route {
    http::verb method;
    std::string path;
    Handler handler;
    bool prefix = false;
  };
  std::vector<Route> routes_;
};

}  // namespace backend
