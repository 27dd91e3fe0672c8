// Plain threads for work that does not belong on the runtime. The entry point is wrapped: an
// exception that escapes it is recorded as a panic and ends that thread only; the thread also
// gets a signal stack of its own, so a stack overflow on it is recorded.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace pellum {

struct ThreadOptions {
  std::size_t stack_size = 0;  // 0: the system's default
};

// A started thread. Dropping the handle without join() detaches the thread.
class PlainThread {
 public:
  PlainThread() = default;
  explicit PlainThread(pthread_t handle) : handle_(handle), joinable_(true) {}
  PlainThread(PlainThread&& other) noexcept;
  PlainThread& operator=(PlainThread&& other) noexcept;
  PlainThread(const PlainThread&) = delete;
  PlainThread& operator=(const PlainThread&) = delete;
  ~PlainThread();

  bool joinable() const { return joinable_; }
  void join();
  void detach();

 private:
  pthread_t handle_{};
  bool joinable_ = false;
};

// Starts `body` on a new thread named `name` (the name is used in its panic record). The error
// is the system's text when no thread could be created.
std::expected<PlainThread, std::string> spawn_thread(std::string name, std::function<void()> body,
                                                     ThreadOptions options = {});

}  // namespace pellum
