// The release channel the shell updates from: "stable" or "beta", kept as one word in
// update_channel.txt in the configuration directory and read afresh on every use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.h"

namespace pellum {

inline constexpr std::string_view UPDATE_CHANNEL_FILE = "update_channel.txt";
inline constexpr std::string_view STABLE_CHANNEL = "stable";
inline constexpr std::string_view BETA_CHANNEL = "beta";

// The channel file's path; creates the configuration directory on the way. None when the
// directory cannot be resolved.
std::optional<std::filesystem::path> update_channel_path(const desktop::App& app);

// "stable" or "beta"; anything unreadable or unexpected counts as "stable".
std::string update_channel(const desktop::App& app);

// Command bodies.
CommandResult get_update_channel(CommandCall& call);
CommandResult set_update_channel(CommandCall& call);

}  // namespace pellum
