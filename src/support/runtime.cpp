#include "support/async.h"

#include <boost/asio/executor_work_guard.hpp>

#include <mutex>
#include <thread>
#include <vector>

#include "support/fatal_signal.h"
#include "support/panic.h"

namespace pellum::runtime {
namespace {

// The shell's tasks wait asynchronously and never hold a thread for long, so one worker serves
// them. Each further worker costs wake-ups that do nothing: with several, every timer that fires
// wakes two threads, the one that saw it and another to take over the wait for the next. The
// hint of one thread also keeps a handler's follow-up work in that thread's own queue.
struct Pool {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
};

Pool& pool() {
  // Never destroyed: detached tasks and the workers run until the process ends.
  static Pool* p = new Pool;
  return *p;
}

std::once_flag started;
thread_local bool is_worker = false;

std::mutex poster_mutex;
std::function<void(std::function<void()>)> main_poster;

// The body of every runtime thread: serve `context` until the process ends.
void serve(asio::io_context& context) {
  is_worker = true;
  fatal_signal::prepare_thread();
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      // A plain handler threw: record it and keep the thread serving.
      task_failed(std::current_exception(), "runtime handler");
    }
  }
}

}  // namespace

asio::io_context& io() { return pool().io; }

asio::io_context& single_thread_io() {
  // Never destroyed, like the pool. The hint of one thread lets a handler's follow-up work stay
  // in that thread's own queue instead of waking another.
  static asio::io_context* context = [] {
    auto* made = new asio::io_context(1);
    std::thread([made] {
      auto work = asio::make_work_guard(*made);
      serve(*made);
    }).detach();
    return made;
  }();
  return *context;
}

void start(unsigned workers) {
  std::call_once(started, [workers] {
    const unsigned n = workers ? workers : 1;
    for (unsigned i = 0; i < n; ++i) {
      pool().threads.emplace_back([] { serve(pool().io); });
      pool().threads.back().detach();
    }
  });
}

void post(std::function<void()> fn) {
  start();
  asio::post(io(), std::move(fn));
}

bool on_worker() { return is_worker; }

void set_main_poster(std::function<void(std::function<void()>)> poster) {
  std::lock_guard lock(poster_mutex);
  main_poster = std::move(poster);
}

void post_main(std::function<void()> fn) {
  std::function<void(std::function<void()>)> poster;
  {
    std::lock_guard lock(poster_mutex);
    poster = main_poster;
  }
  if (poster) poster(std::move(fn));
}

void task_failed(std::exception_ptr error, const std::string& task_name) {
  panic::report_exception(error, task_name);
}

Task<void> sleep(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace pellum::runtime
