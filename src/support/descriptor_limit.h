// The process's limit on open descriptors. The shell may hold many at once (a connection per
// relayed tool call, besides web views, files and the relay), and the common soft default of 1,024
// lies far below what the system allows; like a server, it raises the soft limit at start.
#pragma once

#include <sys/resource.h>

#include <expected>
#include <string>

namespace pellum {

// Raises the soft limit to the hard one (to the kernel's ceiling when the hard limit is
// unlimited). The result is the soft limit in force afterwards, or what failed.
std::expected<rlim_t, std::string> raise_descriptor_limit();

}  // namespace pellum
