#include "device_relay/relay_start.h"

namespace pellum {

void start_device_relay(desktop::App&) {}

}  // namespace pellum
