// The start of the suggestion poller against the agent at `base_url`.
#pragma once

#include <string>

#include "desktop/desktop.h"

namespace pellum {

void start_suggestion_poller(desktop::App& app, std::string base_url);

}  // namespace pellum
