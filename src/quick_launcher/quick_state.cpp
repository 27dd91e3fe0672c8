/*
 * Reads the wall clock as milliseconds since the Unix epoch, clamping any time before the epoch to
 * zero.
 */
#include "quick_launcher/quick_state.h"

#include <chrono>

namespace pellum {

std::uint64_t now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace pellum
