/*
 * Defines run, which returns 0 without using its arguments.
 */
#include "desktop/gtk/gtk_app.h"

namespace pellum::desktop::gtk {

int run(AppConfig, Handlers, std::function<void(App&)>) { return 0; }

}  // namespace pellum::desktop::gtk
