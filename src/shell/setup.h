// The start-up routine, run once on the main thread when the event loop is ready and the main
// window exists.
#pragma once

#include "desktop/desktop.h"

namespace pellum {

desktop::Result setup(desktop::App& app);

}  // namespace pellum
