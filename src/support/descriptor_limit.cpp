/*
 * Raises the soft RLIMIT_NOFILE to the hard limit, or to fs.nr_open from /proc when the hard limit
 * is unlimited.
 */
#include "support/descriptor_limit.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace pellum {
namespace {

// fs.nr_open: no descriptor limit can be set above it.
rlim_t kernel_ceiling(rlim_t fallback) {
  std::ifstream file("/proc/sys/fs/nr_open");
  unsigned long long value = 0;
  // An unreadable file or a zero gives the fallback. That is the current soft limit, so the call
  // then leaves the limit as it is.
  if (file >> value && value > 0) return static_cast<rlim_t>(value);
  return fallback;
}

}  // namespace

std::expected<rlim_t, std::string> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(std::string(std::strerror(errno)));
  rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kernel_ceiling(limit.rlim_cur) : limit.rlim_max;
  // A soft limit already at or above the target is returned unchanged.
  if (wanted <= limit.rlim_cur) return limit.rlim_cur;
  limit.rlim_cur = wanted;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return limit.rlim_cur;
}

}  // namespace pellum
