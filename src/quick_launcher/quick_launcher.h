// The quick launcher's start: registers the stored shortcut and prepares the quick window.
#pragma once

#include "desktop/desktop.h"

namespace pellum {

void init_quick_launcher(desktop::App& app);

}  // namespace pellum
