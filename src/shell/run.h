// The one entry into the shell: assembles the application on the desktop layer and runs it.
#pragma once

namespace pellum {

// Does not return while the application lives; the result is the process's exit status.
int run(int argc, char** argv);

}  // namespace pellum
