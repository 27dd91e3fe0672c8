// The bodies of the 25 commands: which function answers each name. A name whose body has not
// been built answers "not handled yet: NAME".
#pragma once

#include <functional>

#include "core/command.h"
#include "support/async.h"

namespace pellum {

using MainBody = std::function<CommandResult(CommandCall&)>;
using TaskBody = std::function<Task<CommandResult>(CommandCall)>;

MainBody main_body(std::string_view name);
TaskBody task_body(std::string_view name);

}  // namespace pellum
