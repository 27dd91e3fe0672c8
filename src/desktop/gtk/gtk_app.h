// The GTK 3 + WebKitGTK implementation of the desktop layer.
#pragma once

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

// Builds the application and runs the GTK main loop on the calling (main) thread until exit.
// Returns the exit status.
int run(AppConfig config, Handlers handlers, std::function<void(App&)> before_run = {});

}  // namespace pellum::desktop::gtk
