// Where the relay's lines go: standard error unless a test captures them. A line is handed over
// without its line end and written whole, so lines of concurrent writers never interleave.
#pragma once

#include <functional>
#include <string_view>

namespace pellum::device_relay {

using LogSink = std::function<void(std::string_view line)>;

// Writes `line` and a newline to standard error in one write.
void log_to_stderr(std::string_view line);

}  // namespace pellum::device_relay
