// The relay's intervals and limits, with the values the product uses; tests shorten them and
// point tool calls at an agent of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "device_relay/relay_log.h"
#include "device_relay/tool_call.h"
#include "support/websocket.h"

namespace pellum::device_relay {

struct RelaySettings {
  std::chrono::milliseconds ping_interval = std::chrono::seconds(15);
  // A tick finds the session dead when the last pong is strictly older than this.
  std::chrono::milliseconds pong_timeout = std::chrono::seconds(45);
  std::chrono::milliseconds retry_delay = std::chrono::seconds(5);
  websocket::Options connection;
  std::string agent_base_url = default_agent_base_url();
  LogSink log = log_to_stderr;
  // Whether the listener on a loopback port belongs to this user; unset means the system's answer.
  std::function<bool(std::uint16_t)> owns_listener;
};

}  // namespace pellum::device_relay
