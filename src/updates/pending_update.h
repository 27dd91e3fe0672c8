// The update downloaded ahead of its install, kept in memory until it is installed or dropped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/guarded.h"

namespace pellum {

struct DownloadedUpdate {
  std::string version;
  std::vector<unsigned char> bytes;
};

struct PendingUpdate {
  Guarded<std::optional<DownloadedUpdate>> downloaded;
};

}  // namespace pellum
