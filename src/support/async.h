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
#include <source_location>
#include <string>
#include <type_traits>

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

namespace detail {

// Starts `fn` on the main thread for an awaiting task. The task is resumed through its completion
// handler, which exists only once the task is suspended, so a main thread that finishes before
// the task has begun to wait cannot be missed. Made outside any coroutine body: g++ 12
// miscompiles capturing lambdas written inside one.
template <class Fn, class Outcome>
auto main_thread_initiation(Fn fn, std::shared_ptr<Outcome> result, std::shared_ptr<std::exception_ptr> error) {
  return [fn = std::move(fn), result, error](auto handler) mutable {
    auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
    post_main([fn = std::move(fn), result, error, waiting]() mutable {
      try {
        if constexpr (std::is_same_v<Outcome, int>) fn();
        else result->emplace(fn());
      } catch (...) {
        *error = std::current_exception();
      }
      auto executor = asio::get_associated_executor(*waiting);
      asio::post(executor, [waiting]() mutable { std::move(*waiting)(); });
    });
  };
}

}  // namespace detail

// Runs `fn` on the main thread and waits (without holding a worker) for its result.
template <class Fn>
auto on_main(Fn fn) -> Task<decltype(fn())> {
  using R = decltype(fn());
  using Outcome = std::conditional_t<std::is_void_v<R>, int, std::optional<R>>;
  auto result = std::make_shared<Outcome>();
  auto error = std::make_shared<std::exception_ptr>();
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      detail::main_thread_initiation(std::move(fn), result, error), asio::use_awaitable);
  if (*error) std::rethrow_exception(*error);
  if constexpr (!std::is_void_v<R>) co_return std::move(**result);
}

}  // namespace runtime
}  // namespace pellum
