/*
 * Answers each daemon request by matching the path, with any query string removed, against five
 * fixed paths and then the HTTP method. It hands off to the health and mode replies here, to the
 * tool runner, or to the suggestions store. Settings are held by reference, so the Settings object
 * must outlive the Routes. The suggestions store is built from the configured file path at
 * construction.
 */
#include "routes.h"

#include "tools.h"

namespace agentd {

using nlohmann::json;

Routes::Routes(const Settings& settings)
    : settings_(settings), suggestions_(settings.suggestions_file) {}

asio::awaitable<Response> Routes::answer(const Request& request) {
  std::string_view target = request.target();
  // A target with no '?' keeps its whole length, because find returns npos and substr stops at the
  // end; "/health?x=1" matches as "/health".
  std::string_view path = target.substr(0, target.find('?'));
  const auto method = request.method();
  auto wrong_method = [&] {
    return json_response(request, http::status::method_not_allowed, {{"error", "method not allowed"}});
  };

  if (path == "/health") co_return method == http::verb::get ? health(request) : wrong_method();
  if (path == "/v1/agentd/mode") co_return method == http::verb::get ? mode(request) : wrong_method();
  if (path == "/v1/tools/execute") {
    if (method != http::verb::post) co_return wrong_method();
    // Awaited rather than returned at once because a tool such as sleep suspends on a timer, and
    // the single thread serves other connections meanwhile.
    co_return co_await execute_tool(request);
  }
  if (path == "/suggestions/today") {
    co_return method == http::verb::get ? suggestions_.today(request) : wrong_method();
  }
  if (path == "/suggestions/noticed") {
    if (method == http::verb::post) co_return suggestions_.record_noticed(request);
    if (method == http::verb::get) co_return suggestions_.noticed_so_far(request);
    co_return wrong_method();
  }
  co_return json_response(request, http::status::not_found, {{"error", "not found"}});
}

Response Routes::health(const Request& request) const {
  // started_ is set when Routes is built, so with a 2000 ms delay a probe at 500 ms gets 503 and
  // one at 2500 ms gets 200.
  if (std::chrono::steady_clock::now() - started_ < settings_.health_delay) {
    return json_response(request, http::status::service_unavailable, {{"status", "starting"}});
  }
  if (settings_.health_no_marker) return json_response(request, http::status::ok, {{"status", "ok"}});
  return json_response(request, http::status::ok, {{"status", "ok"}, {"service", "vardin-agentd"}});
}

Response Routes::mode(const Request& request) const {
  // Any configured value from 100 to 999 is used, including codes the enum does not name; a raw
  // body is sent with this status in place of the JSON.
  auto status = static_cast<http::status>(settings_.mode_status);
  if (settings_.mode_body) return text_response(request, status, *settings_.mode_body);
  return json_response(request, status,
                       {{"mode", settings_.mode},
                        {"flavor", settings_.flavor},
                        {"build_repo_root", settings_.build_repo_root}});
}

}  // namespace agentd
