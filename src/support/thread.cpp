/*
 * Starts pthreads with a wrapped entry point and owns their handles. spawn_thread puts the name
 * and body on the heap and hands the pointer to thread_entry through pthread_create. thread_entry
 * takes ownership of it, prepares the thread for fatal signals, runs the body and reports any
 * exception that escapes. PlainThread records whether its handle may still be joined or detached,
 * and join or detach each clear that.
 */
#include "support/thread.h"

#include <memory>
#include <utility>

#include "support/fatal_signal.h"
#include "support/fs.h"
#include "support/panic.h"

namespace pellum {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_entry(void* raw) {
  // The new thread owns the start record from here and frees it however the body ends.
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  fatal_signal::prepare_thread();
  try {
    start->body();
  } catch (...) {
    panic::report_exception(std::current_exception(), "thread " + start->name);
  }
  return nullptr;
}

}  // namespace

PlainThread::PlainThread(PlainThread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

PlainThread& PlainThread::operator=(PlainThread&& other) noexcept {
  if (this != &other) {
    // The thread held before is detached first, so its resources are released when it ends.
    detach();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

PlainThread::~PlainThread() { detach(); }

void PlainThread::join() {
  if (!joinable_) return;
  // joinable_ is cleared after joining, so a second join or detach does nothing.
  pthread_join(handle_, nullptr);
  joinable_ = false;
}

void PlainThread::detach() {
  if (!joinable_) return;
  pthread_detach(handle_);
  joinable_ = false;
}

std::expected<PlainThread, std::string> spawn_thread(std::string name, std::function<void()> body,
                                                     ThreadOptions options) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (options.stack_size) pthread_attr_setstacksize(&attr, options.stack_size);
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
  pthread_t handle;
  int rc = pthread_create(&handle, &attr, thread_entry, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(fs::os_error_text(rc));
  // Released only once the thread exists; on failure the unique_ptr still owns the record and
  // frees it.
  start.release();
  return PlainThread(handle);
}

}  // namespace pellum
