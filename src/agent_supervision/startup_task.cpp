/*
 * Runs the shell's start-up sequence as one runtime task. It waits for health, queries mode and
 * flavor, and runs the optional development configuration and account. It then sets the ready
 * flag, emits shell-ready and starts the device relay. Retirement checks after the long awaits end
 * the task once the timing settings change.
 */
#include "agent_supervision/startup_task.h"

#include "agent_supervision/agentd_probe.h"
#include "agent_supervision/dev_autoconfig.h"
#include "agent_supervision/readiness.h"
#include "agent_supervision/supervision_timing.h"
#include "core/account.h"
#include "core/shell_state.h"
#include "device_relay/relay_start.h"

namespace pellum {
namespace {

// The error is announced while the lock is held, so a recorded error and this event exclude
// each other. The code itself is not recorded: a later recovery is still possible.
void announce_timeout_unless_recorded(desktop::App& app, ShellState& state) {
  auto error = state.startup_error.lock();
  // Returns when the lock fails or an error is already recorded.
  if (!error || **error) return;
  emit_shell_error(app, ShellError{"agentd_timeout", "vardin-agentd failed to start on port 8767"});
}

bool policy_slot_empty(ShellState& state) {
  auto held = state.policy_service_child.lock();
  return held && !**held;
}

}  // namespace

Task<void> agentd_startup_task(desktop::App& app) {
  const std::uint64_t generation = supervision_generation();
  auto state = app.state<ShellState>();
  if (!state) co_return;

  // After the 45 s wait fails, the timeout is announced once and a second wait of 21600 s follows.
  // Success in that second wait still leads to ready.
  if (!co_await wait_agentd_healthy(AGENTD_HEALTH_WAIT_S)) {
    if (retired(generation)) co_return;
    announce_timeout_unless_recorded(app, *state);
    if (!co_await wait_agentd_healthy(SECOND_STARTUP_WAIT_S)) co_return;
  }
  if (retired(generation)) co_return;

  state->managed.store(co_await query_agentd_mode());
  const AgentdFlavor flavor = co_await query_agentd_flavor();
  if (retired(generation)) co_return;
  const bool dev = flavor.flavor == "dev";
  state->dev.store(dev);

  // The auto-configuration runs only while no policy child is tracked, so a service this shell
  // already started is not spawned twice.
  if (dev && !flavor.build_repo_root.empty() && policy_slot_empty(*state)) {
    co_await run_dev_autoconfig(app, flavor.build_repo_root);
    if (retired(generation)) co_return;
  }
  // A development build without a saved account gets the fixed local account.
  if (dev && load_account(app).empty()) save_account(app, LOCAL_DEV_EMAIL, LOCAL_DEV_SESSION_TOKEN);

  state->ready.store(true);
  emit_shell_ready(app, shell_info(*state));
  start_device_relay(app);
}

void start_agentd_startup_task(desktop::App& app) {
  runtime::spawn(agentd_startup_task(app), "agentd_startup_task");
}

}  // namespace pellum
