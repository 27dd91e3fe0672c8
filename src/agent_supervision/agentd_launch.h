// Starting the local agent daemon as the shell's child: where its executable is looked for, the
// environment and standard streams it gets, and the one slot of ShellState that holds it.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/shell_state.h"
#include "desktop/desktop.h"

namespace pellum {

// The locations tried, in order, for an executable in `exe_dir`: its sidecar folder, the
// bundle's resources sidecar folder (when `exe_dir` has a parent), and `exe_dir` itself.
std::vector<std::filesystem::path> agentd_bundle_candidates(const std::filesystem::path& exe_dir);

// The stand-in daemon of the build tree in development builds; none in release builds.
std::optional<std::filesystem::path> agentd_development_fallback();

// VARDIN_AGENTD_BIN when set (even empty); else the first existing bundle candidate of the
// executable at `exe_path`; else the development fallback; else the first candidate (so that
// the not-found text names where the daemon belongs).
std::filesystem::path choose_agentd_path(const std::optional<std::filesystem::path>& exe_path);

// /proc/self/exe, or none.
std::optional<std::filesystem::path> own_executable_path();

// Starts the daemon unless a held child still runs, and stores it in `agentd_child`. The error
// is the display text ("install_from_dmg", "vardin-agentd not found at …", "failed to spawn
// agentd: …", or the poisoned-lock text).
desktop::Result spawn_agentd(desktop::App& app, ShellState& state);

}  // namespace pellum
