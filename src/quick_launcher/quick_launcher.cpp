/*
 * Applies the stored quick shortcut at start-up and emits any failure text to the pages as an
 * event.
 */
#include "quick_launcher/quick_launcher.h"

#include "quick_launcher/quick_shortcut.h"

namespace pellum {

void init_quick_launcher(desktop::App& app) {
  ShortcutStatus status = apply_quick_shortcut(app);
  if (!status.error.empty()) (void)app.emit(std::string(QUICK_SHORTCUT_ERROR_EVENT), status.error);
}

}  // namespace pellum
