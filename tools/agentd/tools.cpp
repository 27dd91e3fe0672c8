#include "tools.h"

#include "log.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

namespace agentd {
namespace {

using nlohmann::json;

// The call's own fields, passed through whatever their JSON type, as the caller matches results to
// calls by them; a missing one reads as the caller's own default for it.
json field(const json& call, const char* key) {
  if (call.contains(key)) return call[key];
  return std::string_view(key) == "arguments" ? json::object() : json("");
}

json tool_result(const json& call, json content, bool is_error, json metadata) {
  return json{{"call_id", field(call, "call_id")},
              {"name", field(call, "name")},
              {"content", std::move(content)},
              {"is_error", is_error},
              {"metadata", std::move(metadata)}};
}

json echo(const json& call, const Request& request) {
  json arguments = field(call, "arguments");
  // Only whether the headers came: their values are credentials and must not leave the daemon.
  json metadata{{"arguments", arguments},
                {"cwd", field(call, "cwd")},
                {"session_id", field(call, "session_id")},
                {"has_session_header", request.find("X-Vardin-Session") != request.end()},
                {"has_gateway_header", request.find("X-Vardin-Gateway") != request.end()}};
  return tool_result(call, to_json(arguments), false, std::move(metadata));
}

std::chrono::milliseconds sleep_duration(const json& call) {
  const json arguments = field(call, "arguments");
  if (!arguments.is_object() || !arguments.contains("ms") || !arguments["ms"].is_number()) {
    return std::chrono::milliseconds(0);
  }
  // Bounded to an hour so a silly value cannot overflow the timer.
  double ms = std::clamp(arguments["ms"].get<double>(), 0.0, 3'600'000.0);
  return std::chrono::milliseconds(static_cast<long long>(ms));
}

}  // namespace

asio::awaitable<Response> execute_tool(const Request& request) {
  json call = json::parse(request.body(), nullptr, false);
  if (!call.is_object()) {
    co_return json_response(request, http::status::bad_request,
                            {{"error", "the request body is not a JSON object"}});
  }
  const json name = field(call, "name");
  const std::string tool = name.is_string() ? name.get<std::string>() : to_json(name);
  log_line("tool call " + tool);

  if (tool == "echo") co_return json_response(request, http::status::ok, echo(call, request));
  if (tool == "sleep") {
    auto duration = sleep_duration(call);
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
    co_return json_response(
        request, http::status::ok,
        tool_result(call, "slept " + std::to_string(duration.count()) + " ms", false, json::object()));
  }
  if (tool == "fail") {
    co_return json_response(request, http::status::internal_server_error,
                            {{"error", "tool fail failed on purpose"}});
  }
  co_return json_response(request, http::status::ok,
                          tool_result(call, "unknown tool: " + tool, true, json::object()));
}

}  // namespace agentd
