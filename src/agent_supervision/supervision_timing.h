// The pace of agent supervision: the spacing of health attempts, the time-outs of single
// requests and the supervisors' period. The defaults are the shell's; tests shorten them.
// Tasks run under the settings they started with, and a change of settings retires them (they
// end at their next step), so no task outlives the setting it was started for.
#pragma once

#include <chrono>
#include <cstdint>

namespace pellum {

struct SupervisionTiming {
  std::chrono::milliseconds attempt_spacing{100};
  // A health attempt or mode request that gets no answer must not stall the task for ever.
  std::chrono::milliseconds health_attempt_timeout{2000};
  std::chrono::milliseconds mode_timeout{5000};
  std::chrono::milliseconds supervisor_period{3000};
};

SupervisionTiming supervision_timing();
void set_supervision_timing(SupervisionTiming timing);

// Changes with every set_supervision_timing.
std::uint64_t supervision_generation();
inline bool retired(std::uint64_t generation) { return generation != supervision_generation(); }

}  // namespace pellum
