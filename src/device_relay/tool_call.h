// Running one tool call that the backend sent over the relay on the local agent, and turning
// whatever happens into the `tool_result` frame that goes back through the session's queue.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "device_relay/outgoing_queue.h"
#include "support/async.h"
#include "support/http.h"

namespace pellum::device_relay {

inline constexpr int AGENTD_PORT = 8767;

// "http://127.0.0.1:8767"; tests point executions elsewhere.
std::string default_agent_base_url();

// The five keys posted to the agent, copied unchanged from a `tool_execute` frame, with defaults
// for absent keys.
nlohmann::json tool_call_request(const nlohmann::json& frame);

// The `request_id` of a frame when it is a string, else "".
std::string request_id_of(const nlohmann::json& frame);

// The agent's answer (or its absence) as the result object R.
nlohmann::json result_from_response(const nlohmann::json& request, const http::Result& response);

// The `tool_result` frame text built from R.
std::string tool_result_text(const nlohmann::json& result, const std::string& request_id);

struct ToolCall {
  nlohmann::json request;
  std::string request_id;
  std::string session_token;
  std::string gateway_url;
  std::shared_ptr<OutgoingQueue> queue;
  std::string agent_base_url = default_agent_base_url();
};

// Posts the call to the agent (no time limit: a tool may work as long as it needs) and puts the
// result into the queue, or drops it when the session has ended meanwhile. A terminal
// cancellation of the task abandons the request: its connection is closed and nothing is queued.
Task<void> execute_tool_call(ToolCall call);

}  // namespace pellum::device_relay
