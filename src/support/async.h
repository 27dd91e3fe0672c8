// Coroutine side of the runtime: tasks are asio::awaitable<T>, spawned detached on the pool.
// An exception that escapes a spawned task ends that task only and is written as a panic record.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <source_location>
#include <string>

#include "support/runtime.h"

namespace pellum {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

namespace runtime {

asio::io_context& io();

// A context served by one thread of its own, made on first use: for work whose every step should
// run on one thread with no hop between workers (a relay session and its tool calls). Its thread
// counts as a worker.
asio::io_context& single_thread_io();

// Records an exception that escaped a task or thread (see support/panic.h).
void task_failed(std::exception_ptr error, const std::string& task_name);

// Spawns `task` detached: nothing keeps or cancels it.
template <class Awaitable>
void spawn(Awaitable task, std::string name = "task") {
  start();
  asio::co_spawn(io(), std::move(task), [name = std::move(name)](std::exception_ptr error) {
    if (error) task_failed(error, name);
  });
}

namespace detail {
// A coroutine keeps its parameters in its own frame, so `fn` and its captures live as long as the
// task does; a lambda's captures would stay behind in the caller's frame.
template <class Fn>
Task<void> call_owned(Fn fn) {
  co_await fn();
}
}  // namespace detail

// Spawns a coroutine function that is called on the runtime (its arguments are captured first).
template <class Fn>
void spawn_fn(Fn fn, std::string name = "task") {
  spawn(detail::call_owned(std::move(fn)), std::move(name));
}

// Sleeps without holding a thread.
Task<void> sleep(std::chrono::steady_clock::duration duration);

// Runs one awaitable on the runtime and waits for it on the calling thread, which must not be a
// worker. Exceptions of the awaitable are rethrown here.
template <class T>
T block_on(Task<T> task) {
  start();
  auto future = asio::co_spawn(io(), std::move(task), asio::use_future);
  return future.get();
}

// Runs `fn` on the main thread and waits (without holding a worker) for its result.
template <class Fn>
auto on_main(Fn fn) -> Task<decltype(fn())> {
  using R = decltype(fn());
  struct Call {
    Fn fn;
    std::conditional_t<std::is_void_v<R>, int, std::optional<R>> result{};
    std::exception_ptr error;
  };
  auto call = std::make_shared<Call>(Call{std::move(fn)});
  // The main thread gets the task's own completion handler only once the task is suspended, and
  // resumes it through the handler's executor, so nothing is shared with a worker still on its
  // way into the wait. Named, not a temporary: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto initiate = [call](auto handler) {
    auto resume = std::make_shared<decltype(handler)>(std::move(handler));
    post_main([call, resume] {
      try {
        if constexpr (std::is_void_v<R>) call->fn();
        else call->result.emplace(call->fn());
      } catch (...) {
        call->error = std::current_exception();
      }
      auto executor = asio::get_associated_executor(*resume);
      asio::post(executor, [resume] { (*resume)(); });
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate, asio::use_awaitable);
  if (call->error) std::rethrow_exception(call->error);
  if constexpr (!std::is_void_v<R>) {
    R value = std::move(*call->result);
    co_return value;
  }
}

}  // namespace runtime
}  // namespace pellum
