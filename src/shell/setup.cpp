/*
 * Runs the shell's start-up sequence. It opens the shell log, checks the install location and
 * clears update leftovers. It then makes sure the agent and the configured policy service are
 * running before it starts their supervisors, the tray icon, the quick launcher, the pollers and
 * the agent start-up task. A failure that stops start-up is returned as a desktop::Result. An
 * install-location problem is instead recorded in the shared ShellState and announced to the
 * pages, and setup returns success without starting anything further.
 */
#include "shell/setup.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "agent_supervision/agentd_launch.h"
#include "agent_supervision/agentd_log.h"
#include "agent_supervision/agentd_probe.h"
#include "agent_supervision/policy_service.h"
#include "agent_supervision/readiness.h"
#include "agent_supervision/startup_task.h"
#include "agent_supervision/supervisors.h"
#include "notify_poller/suggestion_poller.h"
#include "notify_poller/task_poller.h"
#include "quick_launcher/quick_launcher.h"
#include "core/config.h"
#include "core/log_rotation.h"
#include "core/panic_record.h"
#include "core/shell_state.h"
#include "shell/window_events.h"
#include "support/port_owner.h"
#include "updates/pending_update.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;

// Without a log path or its parent directory, neither log rotation nor the panic hook is set up.
// Both work in the log's directory.
void start_shell_log(desktop::App& app) {
  auto log = agentd_log_path(app);
  if (!log || !log->has_parent_path()) return;
  const fs::path dir = log->parent_path();
  rotate_log(dir / "shell.log", SHELL_LOG_MAX_BYTES);
  install_panic_hook(dir);
}

// The code is stored under the state's lock before the event goes out. If the lock is poisoned,
// nothing is emitted and setup fails with that text instead.
desktop::Result record_and_announce(desktop::App& app, ShellState& state, const std::string& code) {
  {
    auto error = state.startup_error.lock();
    if (!error) return std::unexpected(std::string(POISONED_LOCK));
    **error = code;
  }
  emit_shell_error(app, ShellError{code, code});
  return {};
}

// Joins the ids with commas: {501, 502} gives "501, 502", and an empty list gives an empty string.
std::string uid_list(const std::vector<uid_t>& uids) {
  std::string out;
  for (uid_t uid : uids) {
    if (!out.empty()) out += ", ";
    out += std::to_string(uid);
  }
  return out;
}

// Something answering on the agent's port is only ours to reuse when its socket is this
// user's; another user's server would get our secret and decide our mode.
bool agent_answering_for_us(desktop::App& app, std::uint16_t port) {
  // When nothing answers there is nothing to reuse, so the ownership check is skipped.
  if (!runtime::block_on(probe_port(port))) return false;
  if (listening_socket_owned_by_me(port)) return true;
  agentd_log(app, "agentd port 127.0.0.1:" + std::to_string(port) +
                      " is held by another user (uid " + uid_list(loopback_listener_uids(port)) +
                      ") — not reusing it");
  return false;
}

desktop::Result reuse_or_start_agent(desktop::App& app, ShellState& state) {
  const std::uint16_t port = agentd_port();
  if (agent_answering_for_us(app, port)) {
    const std::string p = std::to_string(port);
    agentd_log(app, "agentd already answering on 127.0.0.1:" + p +
                        " — reusing it, skipping spawn (after changing agentd/ code, kill it and "
                        "relaunch: pkill -f 'uvicorn main:app.*" + p + "')");
    return {};
  }
  return spawn_agentd(app, state);
}

bool directory_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

void start_configured_policy_service(desktop::App& app, ShellState& state) {
  auto config = read_user_config();
  if (!config) return;
  auto service = configured_policy_service(*config);
  if (!service) return;
  // The repo root must contain a policy-service directory. If it does not, or the check itself
  // errors, the step ends before any spawn or supervisor.
  if (!directory_exists(fs::path(service->repo_root) / "policy-service")) {
    std::cerr << "[vardin-shell] local_repo_path does not contain a policy-service/ dir: "
              << service->repo_root << "\n";
    return;
  }
  const std::string port = std::to_string(service->port);
  // A service already on the port is left alone, and no supervisor is started for it either.
  if (runtime::block_on(probe_port(service->port))) {
    agentd_log(app, "policy-service already answering on 127.0.0.1:" + port +
                        " (likely docker-compose.dev.yml), skipping native spawn from "
                        "config.json's policy_service_url");
    return;
  }
  if (auto child = spawn_policy_service(service->repo_root, service->port); !child) {
    agentd_log(app, child.error());
  } else {
    agentd_log(app, "spawned local policy-service on 127.0.0.1:" + port + " (pid=" +
                        std::to_string(child->pid()) + ")");
    // With an unusable slot the child is released here and keeps running untracked.
    if (auto slot = state.policy_service_child.lock()) **slot = std::move(*child);
  }
  // Reached whether the spawn succeeded or failed.
  start_policy_service_supervisor(app, service->repo_root, service->port);
}

namespace {

desktop::Result create_tray_icon(desktop::App& app) {
  desktop::TraySettings tray;
  tray.menu = {{"open", "Open", true}, {"quit", "Quit", true}};
  tray.tooltip = "Pellum";
  tray.icon = app.config().default_icon;
  tray.on_menu = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  tray.on_icon = on_tray_icon_event;
  return app.create_tray(std::move(tray));
}

}  // namespace

desktop::Result setup(desktop::App& app) {
  start_shell_log(app);

  auto state = app.state<ShellState>();
  // ShellState must be registered with the app before setup runs. Its absence is thrown as a
  // programming error rather than returned as a start-up failure.
  if (!state) throw std::logic_error("ShellState is not managed");

  if (auto code = check_install_location()) return record_and_announce(app, *state, *code);

  // What an earlier run's download or install left on disk goes before anything new starts.
  remove_update_leftovers(app);

  // An agent failure returns before the policy service, the supervisors or the tray are started.
  if (auto agent = reuse_or_start_agent(app, *state); !agent) return agent;

  start_configured_policy_service(app, *state);

  start_agentd_supervisor(app);

  // A tray failure ends setup before the quick launcher and pollers start.
  if (auto tray = create_tray_icon(app); !tray) return tray;

  init_quick_launcher(app);
  start_task_poller(app);
  start_suggestion_poller(app, agentd_base_url());
  start_agentd_startup_task(app);
  return {};
}

}  // namespace pellum
