#include "log.h"

#include <cstdio>
#include <string>

namespace agentd {

void log_line(std::string_view message) {
  std::string line = "vardin-agentd: ";
  line.append(message);
  line.push_back('\n');
  // One write per line keeps lines whole when the shell writes to the same file.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace agentd
