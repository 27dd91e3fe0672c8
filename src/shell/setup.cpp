#include "shell/setup.h"

namespace pellum {

desktop::Result setup(desktop::App&) { return {}; }

}  // namespace pellum
