// The GTK main thread: posting work to it from anywhere, and running main-loop callbacks so that
// an escaping exception is recorded as a panic instead of unwinding through C frames.
#pragma once

#include <functional>
#include <string_view>

namespace pellum::desktop::gtk {

// Marks the calling thread as the one that runs the GTK main loop.
void adopt_main_thread();
bool on_main_thread();

// Queues `fn` on the default main context (later, in order, never inline).
void post_main(std::function<void()> fn);

// Runs `fn` now; an exception escaping it is reported as a panic and ends the process.
void guarded(std::string_view where, const std::function<void()>& fn);

}  // namespace pellum::desktop::gtk
