// The table of the framework and plugin commands the shell serves, by full name
// ("plugin:dialog|open"). A body runs on the main thread and answers through the responder, at
// once or later (a dialog answers once the user has chosen); it must not wait for anything.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/command.h"

namespace pellum {

using Served = std::function<void(CommandCall& call, std::shared_ptr<desktop::Responder> responder)>;
using ServedTable = std::map<std::string, Served, std::less<>>;

// A body that answers at once with what `body` returns.
Served answered(std::function<CommandResult(CommandCall&)> body);
Served answered(std::function<CommandResult(desktop::App&, const CommandArgs&)> body);

}  // namespace pellum
