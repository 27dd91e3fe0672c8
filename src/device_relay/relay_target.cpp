// The relay session's inputs read from the application: environment, development flag and the
// configured backend, afresh for every connection.
#include <cstdlib>

#include "device_relay/relay_connection.h"
#include "device_relay/relay_url.h"
#include "core/config.h"
#include "core/shell_state.h"

namespace pellum::device_relay {

RelayTarget relay_target(desktop::App& app) {
  auto state = app.state<ShellState>();
  RelayInputs inputs;
  // The variable is passed on as set, even if blank; relay_url decides whether it is usable.
  if (const char* value = std::getenv("VARDIN_SCHEDULER_URL")) inputs.scheduler_url_env = value;
  // Missing shell state counts as not development.
  inputs.dev = state && state->dev.load();
  inputs.backend_base_url = backend_base_url();
  inputs.default_web_origin = std::string(DEFAULT_WEB_ORIGIN);

  RelayTarget target{relay_base_url(inputs), gateway_url(inputs), std::nullopt};
  // Only the development base gets the listener ownership check; it is used when the variable is
  // unusable and the flag is on.
  if (uses_dev_relay(inputs)) target.own_listener_port = DEV_RELAY_PORT;
  return target;
}

Task<void> relay_connection(desktop::App& app, std::string token, std::string device_id,
                            const RelaySettings& settings) {
  // Recomputed on each call, so a changed environment, flag or backend takes effect at the next
  // reconnect.
  RelayTarget target = relay_target(app);
  co_await run_relay_session(std::move(target), std::move(token), std::move(device_id), settings);
}

}  // namespace pellum::device_relay
