// Coroutine side of the runtime: tasks are asio::awaitable<T>, spawned detached on the pool.
// An exception that escapes a spawned task ends that task only and is written as a panic record.
#pragma once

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
#include <source_location>
#include <string>

#include "support/runtime.h"

namespace pellum {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

namespace runtime {

asio::io_context& io();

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

// Spawns a coroutine function that is called on the runtime (its arguments are captured first).
template <class Fn>
void spawn_fn(Fn fn, std::string name = "task") {
  spawn([fn = std::move(fn)]() mutable -> Task<void> { co_await fn(); }(), std::move(name));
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
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  auto result = std::make_shared<std::conditional_t<std::is_void_v<R>, int, std::optional<R>>>();
  auto error = std::make_shared<std::exception_ptr>();
  post_main([fn = std::move(fn), timer, result, error]() mutable {
    try {
      if constexpr (std::is_void_v<R>) fn();
      else result->emplace(fn());
    } catch (...) {
      *error = std::current_exception();
    }
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  });
  boost::system::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (*error) std::rethrow_exception(*error);
  if constexpr (!std::is_void_v<R>) co_return std::move(**result);
}

}  // namespace runtime
}  // namespace pellum
