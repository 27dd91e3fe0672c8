// The daemon's own output: one line at a time on standard output, flushed at once, because the
// shell appends it to agentd.log where it interleaves with the shell's lines.
#pragma once

#include <string_view>

namespace agentd {

void log_line(std::string_view message);

}  // namespace agentd
