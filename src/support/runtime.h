// The async runtime: an Asio io_context run by a small pool of worker threads. This header is
// light (no Asio); coroutine code includes support/async.h.
#pragma once

#include <functional>

namespace pellum::runtime {

// Starts the worker pool (idempotent). Called by the application before anything is spawned.
void start(unsigned workers = 0);

// Runs `fn` on a worker thread.
void post(std::function<void()> fn);

// Runs `fn` on the main thread, through the poster the desktop layer installed.
void post_main(std::function<void()> fn);
void set_main_poster(std::function<void(std::function<void()>)> poster);

// True on one of the runtime's worker threads.
bool on_worker();

}  // namespace pellum::runtime
