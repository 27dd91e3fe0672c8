#include "agent_supervision/exit_cleanup.h"

#include "core/shell_state.h"

namespace pellum {
namespace {

// Holds the slot through the kill and the wait, so a supervisor cannot see or restart the
// child meanwhile; it finds the slot empty afterwards.
void stop_held_child(Guarded<std::optional<ChildProcess>>& slot) {
  auto held = slot.lock();
  if (!held || !**held) return;
  ChildProcess child = std::move(***held);
  (*held)->reset();
  (void)child.kill();
  (void)child.wait();
}

}  // namespace

void on_run_event(desktop::App& app, desktop::RunEvent& event) {
  if (event.kind != desktop::RunEventKind::Exit) return;
  auto state = app.state<ShellState>();
  if (!state) return;
  stop_held_child(state->agentd_child);
  stop_held_child(state->policy_service_child);
}

}  // namespace pellum
