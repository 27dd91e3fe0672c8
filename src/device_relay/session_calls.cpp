/*
 * Tracks each tool call with a cancellation signal in a shared list. start spawns the call bound
 * to a new signal, and its completion handler later removes that entry. abandon_all emits terminal
 * cancellation to every signal still listed.
 */
#include "device_relay/session_calls.h"

#include <boost/asio/bind_cancellation_slot.hpp>

#include <iterator>

namespace pellum::device_relay {

SessionCalls::SessionCalls(asio::any_io_executor executor)
    : executor_(std::move(executor)), running_(std::make_shared<std::list<asio::cancellation_signal>>()) {}

void SessionCalls::start(ToolCall call) {
  auto& signal = running_->emplace_back();
  // List iterators stay valid across other insertions and erasures, so the completion handler
  // erases exactly this entry.
  auto entry = std::prev(running_->end());
  auto done = [running = running_, entry, executor = executor_](std::exception_ptr error) {
    if (error) runtime::task_failed(error, "device_relay tool call");
    // The task's frame still refers to the signal while this runs; it goes once the frame has.
    asio::post(executor, [running, entry] { running->erase(entry); });
  };
  asio::co_spawn(executor_, execute_tool_call(std::move(call)),
                 asio::bind_cancellation_slot(signal.slot(), std::move(done)));
  if (abandoned_) signal.emit(asio::cancellation_type::terminal);
}

void SessionCalls::abandon_all() {
  abandoned_ = true;
  for (auto& signal : *running_) signal.emit(asio::cancellation_type::terminal);
}

}  // namespace pellum::device_relay
