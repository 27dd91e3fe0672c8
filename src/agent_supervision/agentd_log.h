// The supervision log agentd.log in the application's log directory: the shell's own lines
// (plain, no prefix or timestamp) interleaved with the agent daemon's output.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "desktop/desktop.h"

namespace pellum {

// log dir/agentd.log, the directory created (failures ignored); none when the log directory is
// unknown.
std::optional<std::filesystem::path> agentd_log_path(const desktop::App& app);

// Appends `message` and a newline. No lock: concurrent writers rely on O_APPEND. Never fails.
void agentd_log(const desktop::App& app, std::string_view message);

}  // namespace pellum
