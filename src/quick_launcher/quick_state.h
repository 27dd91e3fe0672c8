// State of the quick launcher: the last shortcut failure, when the quick window was last shown
// (wall-clock milliseconds) and which application, and which of its windows, had the focus
// before it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "support/guarded.h"

namespace pellum {

struct QuickState {
  Guarded<std::string> last_error;
  std::atomic<std::uint64_t> shown_at_ms{0};
  std::atomic<int> previous_app_pid{0};
  // The window of that application that was active then (0: none known).
  std::atomic<std::uint64_t> previous_window{0};
};

}  // namespace pellum

namespace pellum {

// Wall-clock milliseconds since the Unix epoch.
std::uint64_t now_ms();

}  // namespace pellum
