// The displays, the pointer and the desktop's colour scheme as GDK, GSettings and the desktop's
// settings portal report them, in physical pixels.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

Monitor monitor_of(GdkMonitor* monitor);

Screens read_screens();

// Asks the settings portal without waiting for it; where it does not answer (none runs), the
// desktop's own settings and then GTK's theme decide. `done` runs once, on the main thread.
void read_color_scheme(std::function<void(ColorScheme)> done);

}  // namespace pellum::desktop::gtk
