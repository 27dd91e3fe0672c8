#include "agent_supervision/exit_cleanup.h"

namespace pellum {

void on_run_event(desktop::App&, desktop::RunEvent&) {}

}  // namespace pellum
