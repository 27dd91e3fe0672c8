#include "device_relay/tool_call.h"

#include <utility>

#include "support/http_async.h"
#include "support/text.h"
#include "support/json_record.h"

namespace pellum::device_relay {
namespace {

using nlohmann::json;

// A call may take as long as the agent needs; only reaching the agent is bounded.
constexpr std::chrono::seconds TOOL_CALL_CONNECT_TIMEOUT{10};
// The result goes back to the backend in a frame of at most 16 MiB.
constexpr std::size_t TOOL_CALL_MAX_BODY = 15 * 1024 * 1024;

json value_or(const json& object, const char* key, json fallback) {
  if (object.is_object()) {
    if (auto it = object.find(key); it != object.end()) return *it;
  }
  return fallback;
}

json failure(const json& request, std::string content) {
  return json{{"call_id", value_or(request, "call_id", "")},
              {"name", value_or(request, "name", "")},
              {"content", std::move(content)},
              {"is_error", true}};
}

std::string status_text(int status) {
  std::string_view reason = http::reason_phrase(status);
  return "agentd HTTP " + std::to_string(status) + " " +
         (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

}  // namespace

std::string default_agent_base_url() { return "http://127.0.0.1:" + std::to_string(AGENTD_PORT); }

json tool_call_request(const json& frame) {
  return json{{"arguments", value_or(frame, "arguments", json::object())},
              {"call_id", value_or(frame, "call_id", "")},
              {"cwd", value_or(frame, "cwd", "")},
              {"name", value_or(frame, "name", "")},
              {"session_id", value_or(frame, "session_id", "")}};
}

std::string request_id_of(const json& frame) {
  json id = value_or(frame, "request_id", nullptr);
  return id.is_string() ? id.get<std::string>() : std::string();
}

json result_from_response(const json& request, const http::Result& response) {
  if (!response) return failure(request, "agentd error: " + response.error());
  if (response->status < 200 || response->status > 299) return failure(request, status_text(response->status));
  if (response->body_error) return failure(request, "invalid agentd response");
  auto parsed = json_record::parse(response->body);
  if (!parsed) return failure(request, "invalid agentd response");
  return std::move(*parsed);
}

std::string tool_result_text(const json& result, const std::string& request_id) {
  return text::to_json(json{{"call_id", value_or(result, "call_id", "")},
                            {"content", value_or(result, "content", "")},
                            {"is_error", value_or(result, "is_error", false)},
                            {"metadata", value_or(result, "metadata", json::object())},
                            {"name", value_or(result, "name", "")},
                            {"request_id", request_id},
                            {"type", "tool_result"}});
}

Task<void> execute_tool_call(ToolCall call) {
  // Abandoned, the call resumes from its request's failure instead of with an exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  http::Request post;
  post.method = "POST";
  post.url = call.agent_base_url + "/v1/tools/execute";
  post.headers.emplace_back("Content-Type", "application/json");
  if (!call.session_token.empty()) post.headers.emplace_back("X-Vardin-Session", call.session_token);
  if (!call.gateway_url.empty()) post.headers.emplace_back("X-Vardin-Gateway", call.gateway_url);
  post.body = text::to_json(call.request);
  post.connect_timeout = TOOL_CALL_CONNECT_TIMEOUT;
  post.max_body = TOOL_CALL_MAX_BODY;
  // An answer cut short still tells its status: an error status is reported as such.
  post.keep_status_on_body_error = true;

  // Spawned on its session's thread, a call runs up to its request at once; spawned from
  // elsewhere it may begin after it was abandoned, when no request was there to hear it.
  auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
  http::Client client;
  http::Result response = co_await http::fetch(client, std::move(post));
  if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
  std::string frame = tool_result_text(result_from_response(call.request, response), call.request_id);
  call.queue->send(std::move(frame));
}

}  // namespace pellum::device_relay
