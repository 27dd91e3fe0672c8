// The record of every panic of the process, appended to shell.log in the log directory:
// "PANIC <information>\n<backtrace>\n", written before the previous handling runs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/panic.h"

namespace pellum {

// "panicked at FILE:LINE:COLUMN", then ":\n" and the message when the payload is text.
std::string format_panic_info(const panic::PanicInfo& info);

// "PANIC {}\n{}\n" with the information and the backtrace.
std::string panic_record(const panic::PanicInfo& info, std::string_view backtrace);

// The call stack of the calling thread, innermost frame first, one frame per line (the source
// location on an indented line where it is known).
std::string capture_backtrace();

// The hook that appends the record to `log_dir`/shell.log (failures ignored) and then calls
// `previous`.
panic::Hook panic_hook(std::filesystem::path log_dir, panic::Hook previous);

// Routes every kind of panic to the record: the panic hook (tasks, plain threads), std::terminate
// (main-loop callbacks, noexcept boundaries) and the fatal signals. Called once by the start-up
// sequence.
void install_panic_hook(const std::filesystem::path& log_dir);

}  // namespace pellum
