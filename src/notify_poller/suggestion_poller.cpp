#include "notify_poller/suggestion_poller.h"

namespace pellum {

void start_suggestion_poller(desktop::App&, std::string) {}

}  // namespace pellum
