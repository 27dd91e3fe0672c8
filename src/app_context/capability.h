// Which framework and plugin commands ("plugin:<area>|<command>") a page may call, and from
// where. The shell's own commands are not in this table.
#pragma once

#include <string>

#include "desktop/desktop.h"

namespace pellum {

bool capability_allows(const std::string& command, const desktop::Caller& caller);

}  // namespace pellum
