#include "quick_launcher/quick_launcher.h"

namespace pellum {

void init_quick_launcher(desktop::App&) {}

}  // namespace pellum
