/*
 * Reports readiness to the front end through an executable-path check, the two events, and two
 * commands that read or wait for ShellState. await_shell_ready polls ready and startup_error,
 * which the start-up task and the supervisors set. wait_shell_ready turns that result into a
 * command reply. The path source can be swapped, and a mutex guards it.
 */
#include "agent_supervision/readiness.h"

#include <unistd.h>

#include <climits>
#include <mutex>

#include "support/text.h"

namespace pellum {
namespace {

std::optional<std::string> proc_self_exe() {
  char buffer[PATH_MAX];
  // readlink adds no terminating null, so the returned length alone bounds the string.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

std::mutex source_mutex;
ExecutablePathSource& path_source() {
  static ExecutablePathSource source = proc_self_exe;
  return source;
}

const std::string NOT_MANAGED = "state not managed: ShellState";

}  // namespace

void set_executable_path_source(ExecutablePathSource source) {
  std::lock_guard lock(source_mutex);
  // An empty function restores the /proc/self/exe reader, so the source is never left empty.
  path_source() = source ? std::move(source) : ExecutablePathSource(proc_self_exe);
}

std::optional<std::string> check_install_location() {
  ExecutablePathSource source;
  {
    std::lock_guard lock(source_mutex);
    // The function is copied under the lock and called after it is released, so a slow source
    // never blocks set_executable_path_source.
    source = path_source();
  }
  auto path = source();
  if (!path) return std::nullopt;
  const std::string text = text::lossy_utf8(*path);
  if (text.contains("/Volumes/") || text.contains("AppTranslocation")) return "install_from_dmg";
  return std::nullopt;
}

void emit_shell_ready(desktop::App& app, const ShellInfo& info) {
  (void)app.emit("shell-ready", info.to_json());
}

void emit_shell_error(desktop::App& app, const ShellError& error) {
  (void)app.emit("shell-error", error.to_json());
}

Task<std::expected<ShellInfo, std::string>> await_shell_ready(ShellState& state,
                                                              ReadinessPolling polling) {
  // The install check runs first, so a flagged location fails the wait even when the agent is
  // already ready.
  if (auto code = check_install_location()) co_return std::unexpected(*code);
  if (state.ready.load()) co_return shell_info(state);
  for (int check = 0; check < polling.checks; ++check) {
    if (state.ready.load()) co_return shell_info(state);
    std::optional<std::string> recorded;
    // Ready is checked before the error, so a recovered agent wins over an earlier recorded error.
    // The error is copied out while the lock is held.
    if (auto error = state.startup_error.lock()) recorded = **error;
    if (recorded) co_return std::unexpected(*recorded);
    co_await polling.sleep(polling.interval);
  }
  // With the defaults, 450 checks 100 ms apart give about 45 s before this.
  co_return std::unexpected(std::string("timeout"));
}

CommandResult get_shell_info(CommandCall& call) {
  auto state = call.app.state<ShellState>();
  if (!state) return std::unexpected(NOT_MANAGED);
  return shell_info(*state).to_json();
}

Task<CommandResult> wait_shell_ready(CommandCall call) {
  auto state = call.app.state<ShellState>();
  if (!state) co_return std::unexpected(NOT_MANAGED);
  auto result = co_await await_shell_ready(*state);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return result->to_json();
}

}  // namespace pellum
