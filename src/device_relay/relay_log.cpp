/*
 * Writes relay log lines straight to the standard error descriptor with POSIX write, with no
 * stream buffering.
 */
#include "device_relay/relay_log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace pellum::device_relay {

void log_to_stderr(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::string_view rest = whole;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    // A write interrupted by a signal is retried, and a short write continues from the first
    // unwritten byte.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere left to report that the report failed
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace pellum::device_relay
