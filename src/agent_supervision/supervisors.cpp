/*
 * Watches the agent and policy-service slots in ShellState on a fixed period and restarts a child
 * that has ended, up to SUPERVISOR_RESTART_LIMIT tries each. The agent supervisor leaves an empty
 * slot alone unless its last restart failed to spawn. The policy-service supervisor treats an
 * empty slot as a service to start. Both loops end once the timing generation changes, and a
 * failed lock skips that check.
 */
#include "agent_supervision/supervisors.h"

#include "agent_supervision/agentd_launch.h"
#include "agent_supervision/agentd_log.h"
#include "agent_supervision/agentd_probe.h"
#include "agent_supervision/policy_service.h"
#include "agent_supervision/readiness.h"
#include "agent_supervision/supervision_timing.h"
#include "core/shell_state.h"

namespace pellum {
namespace {

enum class SlotCheck { Idle, Exited };

// Empties the slot when its child has ended. Idle covers an empty slot (a reused service, which
// is never touched), an unusable one, a child still running and a question that failed.
SlotCheck take_if_exited(Guarded<std::optional<ChildProcess>>& slot) {
  auto held = slot.lock();
  if (!held || !**held) return SlotCheck::Idle;
  // A failed question and a child still running both leave the child in place.
  auto exited = (**held)->try_wait();
  if (!exited || !*exited) return SlotCheck::Idle;
  (*held)->reset();
  return SlotCheck::Exited;
}

bool slot_empty(Guarded<std::optional<ChildProcess>>& slot) {
  auto held = slot.lock();
  return held && !**held;
}

void give_up_on_agentd(desktop::App& app, ShellState& state, std::uint32_t crashes) {
  const std::string message =
      "agentd crashed " + std::to_string(crashes) + " times — giving up automatic restart";
  agentd_log(app, message);
  // The crash-loop code is recorded only when no earlier error is, so await_shell_ready reports
  // the first error. The event is emitted either way.
  if (auto error = state.startup_error.lock(); error && !**error) **error = "agentd_crash_loop";
  emit_shell_error(app, ShellError{"agentd_crash_loop", message});
}

// One restart: spawn, wait for health, announce. False when the spawn failed.
Task<bool> restart_agentd(desktop::App& app, ShellState& state, std::uint32_t attempt,
                          std::uint64_t generation) {
  const std::string number = std::to_string(attempt);
  if (auto spawned = spawn_agentd(app, state); !spawned) {
    agentd_log(app, "agentd restart attempt #" + number + " failed to spawn: " + spawned.error());
    co_return false;
  }
  const bool healthy = co_await wait_agentd_healthy(AGENTD_HEALTH_WAIT_S);
  // A retired run reports success, so no respawn is marked pending and the caller leaves on its
  // own retirement check.
  if (retired(generation)) co_return true;
  if (!healthy) {
    agentd_log(app, "agentd restart #" + number + " did not become healthy in time");
    // True lets the next check look at the slot again: a child that never became healthy but keeps
    // running is left alone, and ready stays false.
    co_return true;
  }
  state.managed.store(co_await query_agentd_mode());
  if (retired(generation)) co_return true;
  state.ready.store(true);
  agentd_log(app, "agentd restart #" + number + " succeeded, healthy again");
  emit_shell_ready(app, shell_info(state));
  co_return true;
}

}  // namespace

Task<void> supervise_agentd(desktop::App& app) {
  const std::uint64_t generation = supervision_generation();
  auto state = app.state<ShellState>();
  if (!state) co_return;
  std::uint32_t crashes = 0;
  // After a restart whose spawn failed the slot stays empty; the supervisor then keeps trying at
  // each check and counts every try, so a vanished executable ends in giving up, not silence.
  bool respawn_pending = false;
  for (;;) {
    co_await runtime::sleep(supervision_timing().supervisor_period);
    if (retired(generation)) co_return;

    if (take_if_exited(state->agentd_child) == SlotCheck::Exited) {
      agentd_log(app, "agentd exited unexpectedly — attempting restart");
      state->ready.store(false);
      (void)app.emit("agentd-crashed", nullptr);
    } else if (!(respawn_pending && slot_empty(state->agentd_child))) {
      respawn_pending = false;
      continue;
    }

    // crashes is never reset, so the limit covers the supervisor's whole life and counts failed
    // spawns too. With a limit of N, the N+1st crash gives up after N restarts.
    if (++crashes > SUPERVISOR_RESTART_LIMIT) {
      give_up_on_agentd(app, *state, crashes);
      co_return;
    }
    respawn_pending = !co_await restart_agentd(app, *state, crashes, generation);
    if (retired(generation)) co_return;
  }
}

Task<void> supervise_policy_service(desktop::App& app, std::string repo_root, std::uint16_t port) {
  const std::uint64_t generation = supervision_generation();
  auto state = app.state<ShellState>();
  if (!state) co_return;
  std::uint32_t restarts = 0;
  for (;;) {
    co_await runtime::sleep(supervision_timing().supervisor_period);
    if (retired(generation)) co_return;
    {
      // The block limits the lock to the check. An empty slot, never filled or emptied here, falls
      // through to a start.
      auto held = state->policy_service_child.lock();
      if (!held) continue;
      if (auto& child = **held) {
        auto exited = child->try_wait();
        if (!exited || !*exited) continue;
        child.reset();
      }
    }
    agentd_log(app, "policy-service not running — attempting (re)start");
    // restarts is never reset, and each failed spawn also counts toward the limit.
    if (++restarts > SUPERVISOR_RESTART_LIMIT) {
      agentd_log(app, "policy-service crashed " + std::to_string(restarts) +
                          " times — giving up automatic restart");
      co_return;
    }
    const std::string number = std::to_string(restarts);
    auto child = spawn_policy_service(repo_root, port);
    if (!child) {
      agentd_log(app, "policy-service restart #" + number + " failed to spawn: " + child.error());
      // The spawn is retried at the next period, with the slot still empty.
      continue;
    }
    agentd_log(app, "policy-service restart #" + number + " succeeded (pid=" +
                        std::to_string(child->pid()) + ")");
    // When the lock fails, the new child is not tracked by the slot.
    if (auto held = state->policy_service_child.lock()) **held = std::move(*child);
  }
}

void start_agentd_supervisor(desktop::App& app) {
  runtime::spawn(supervise_agentd(app), "supervise_agentd");
}

// Uses the default service port.
void start_policy_service_supervisor(desktop::App& app, std::string repo_root) {
  start_policy_service_supervisor(app, std::move(repo_root), POLICY_SERVICE_PORT);
}

void start_policy_service_supervisor(desktop::App& app, std::string repo_root, std::uint16_t port) {
  runtime::spawn(supervise_policy_service(app, std::move(repo_root), port), "supervise_policy_service");
}

}  // namespace pellum
