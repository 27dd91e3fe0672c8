/*
 * Starts the relay task at most once per process.
 */
#include "device_relay/relay_start.h"

#include <atomic>

#include "device_relay/relay_task.h"

namespace pellum {

void start_device_relay(desktop::App& app) {
  static std::atomic<bool> started{false};
  // exchange reads and sets the flag in one atomic step, so concurrent first calls spawn only one
  // task.
  if (started.exchange(true)) return;
  runtime::spawn(device_relay::device_relay_task(app), "device_relay");
}

}  // namespace pellum
