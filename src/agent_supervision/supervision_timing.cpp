/*
 * Keeps the current timing under a mutex and bumps an atomic generation on each change. A task
 * compares the generation it captured at start with the current one to learn that it is retired.
 */
#include "agent_supervision/supervision_timing.h"

#include <atomic>
#include <mutex>

namespace pellum {
namespace {

std::mutex timing_mutex;
SupervisionTiming current_timing;
std::atomic<std::uint64_t> generation{0};

}  // namespace

SupervisionTiming supervision_timing() {
  std::lock_guard lock(timing_mutex);
  return current_timing;
}

void set_supervision_timing(SupervisionTiming timing) {
  std::lock_guard lock(timing_mutex);
  current_timing = timing;
  generation.fetch_add(1);
}

std::uint64_t supervision_generation() { return generation.load(); }

}  // namespace pellum
