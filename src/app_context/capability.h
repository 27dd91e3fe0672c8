// Which framework and plugin commands ("plugin:<area>|<command>") a page may call, and from
// where: the grant resolved at build time from the framework's and plugins' standard permission
// sets. The shell's own commands are not in this table.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"

namespace pellum {

enum class ExecutionContext { Local, Remote };

// One way a command may be reached: from pages of these windows in this context.
struct CommandGrant {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns beyond the windows' own web views
};

using CapabilityGrant = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The resolved grant: every granted command with its records.
const CapabilityGrant& capability_grant();

// True when the command appears in the grant at all (whoever calls).
bool capability_grants(std::string_view command);

// True when at least one record of the command matches the caller's window, web view and
// origin.
bool capability_allows(const std::string& command, const desktop::Caller& caller);

}  // namespace pellum
