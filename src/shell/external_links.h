// Links that leave the front end's page: handed to the system's default handler for their
// scheme (mail, telephone, the web browser), or shown in the shell's own reader window.
#pragma once

#include <string>
#include <string_view>

#include "core/command.h"
#include "support/async.h"

namespace pellum {

// The shell plugin's open scope: only these URLs are handed to the system.
inline constexpr std::string_view kOpenScopePattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
inline constexpr std::string_view kReaderWindowLabel = "vardin-reader";

// True when `url`, exactly as given, matches the open scope (case-sensitive).
bool in_open_scope(std::string_view url);

// The shell plugin's open: the scope check, then the system's default handler.
desktop::Result shell_open(desktop::App& app, const std::string& url);

Task<CommandResult> open_external(CommandCall call);
Task<CommandResult> open_in_app(CommandCall call);

}  // namespace pellum
