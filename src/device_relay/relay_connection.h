// One WebSocket session between this device and the backend's scheduler: connect with the
// session token, keep the session alive with pings, run every tool call the backend sends on the
// local agent and send the results back. Returns when the session could not open or has ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/desktop.h"
#include "device_relay/relay_settings.h"
#include "support/async.h"

namespace pellum::device_relay {

struct RelayTarget {
  std::string base_url;     // http(s) base of the scheduler
  std::string gateway_url;  // handed to the agent with every call
  // Set in the development flavour: connect only when the listener on this loopback port is ours,
  // since the development token would go to whoever holds the port.
  std::optional<std::uint16_t> own_listener_port;
};

// Works the target out from the environment, the development flag and the configured backend.
RelayTarget relay_target(desktop::App& app);

Task<void> relay_connection(desktop::App& app, std::string token, std::string device_id,
                            const RelaySettings& settings = {});

// The session itself, for a target already worked out.
Task<void> run_relay_session(RelayTarget target, std::string token, std::string device_id,
                             const RelaySettings& settings);

}  // namespace pellum::device_relay
