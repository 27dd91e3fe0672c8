// The record of a fatal signal (SEGV, BUS, FPE, ILL, ABRT): written from the signal handler
// with async-signal-safe calls only, then the signal is raised again with its default action so
// the process ends as it would have. The handler runs on an alternate stack, so a stack
// overflow is recorded too.
#pragma once

#include <filesystem>

namespace pellum::fatal_signal {

// Appends a "PANIC ..." record to `log_file` on every fatal signal from now on. The path is
// copied; nothing is opened until a signal arrives. Calling it again changes the file.
void install(const std::filesystem::path& log_file);

// Gives the calling thread an alternate signal stack of its own (a no-op when it has one).
// Signal stacks are per thread: on a thread that never calls this, an ordinary fault is still
// recorded, but a stack overflow ends the process without a record.
void prepare_thread();

}  // namespace pellum::fatal_signal
