// The daemon's built-in tools behind POST /v1/tools/execute: echo, sleep and fail. A 200 answer
// carries the tool's result as call_id, name, content, is_error and metadata.
#pragma once

#include "http_types.h"

namespace agentd {

asio::awaitable<Response> execute_tool(const Request& request);

}  // namespace agentd
