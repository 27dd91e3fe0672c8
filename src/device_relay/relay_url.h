// Where the relay connects and which gateway the agent is told about, worked out afresh for each
// connection from the environment, the development flag and the configured backend.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellum::device_relay {

inline constexpr std::string_view DEV_RELAY_BASE_URL = "http://127.0.0.1:8091";
inline constexpr unsigned short DEV_RELAY_PORT = 8091;

struct RelayInputs {
  std::optional<std::string> scheduler_url_env;  // VARDIN_SCHEDULER_URL as set, if set
  bool dev = false;
  std::optional<std::string> backend_base_url;
  std::string default_web_origin;
};

// The HTTP(S) base of the scheduler, trailing "/" removed.
std::string relay_base_url(const RelayInputs& inputs);

// True when the base is the development address (no variable set, development flavour).
bool uses_dev_relay(const RelayInputs& inputs);

// The gateway URL sent to the agent, trailing "/" removed.
std::string gateway_url(const RelayInputs& inputs);

// Every byte outside RFC 3986's unreserved set as "%XX" (upper-case hexadecimal).
std::string percent_encode_unreserved(std::string_view text);

// "{ws base}/v1/devices/relay?device_id={encoded id}".
std::string relay_ws_url(std::string_view base_url, std::string_view device_id);

}  // namespace pellum::device_relay
