#include "app_context/global_scripts.h"

namespace pellum {

std::vector<std::string> global_scripts() { return {}; }

}  // namespace pellum
