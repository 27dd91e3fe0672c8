/*
 * Loops forever: fetches the session token and device id, runs one relay session, then waits
 * retry_delay before starting over, whether the session ended, threw or never opened.
 */
#include "device_relay/relay_task.h"

#include <exception>

#include "core/account.h"
#include "device_relay/device_id.h"
#include "device_relay/relay_connection.h"

namespace pellum::device_relay {

Task<void> device_relay_task(desktop::App& app, RelaySettings settings) {
  for (;;) {
    std::string token = current_session_token(app);
    // An empty token means no signed-in session yet; it is checked again every retry_delay.
    if (token.empty()) {
      co_await runtime::sleep(settings.retry_delay);
      continue;
    }
    auto device_id = load_device_id(app);
    if (!device_id) {
      settings.log("[device_relay] device_id: " + device_id.error());
      co_await runtime::sleep(settings.retry_delay);
      continue;
    }
    // A fault inside one session must not end the relay for the rest of the process.
    try {
      co_await relay_connection(app, std::move(token), std::move(*device_id), settings);
    } catch (const std::exception& failure) {
      settings.log(std::string("[device_relay] session failed: ") + failure.what());
    }
    // Also paces reconnects after a normal end, so a backend that drops at once is retried no
    // faster than this.
    co_await runtime::sleep(settings.retry_delay);
  }
}

}  // namespace pellum::device_relay
