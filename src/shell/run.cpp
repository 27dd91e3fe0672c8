#include "shell/run.h"

namespace pellum {

int run(int, char**) { return 0; }

}  // namespace pellum
