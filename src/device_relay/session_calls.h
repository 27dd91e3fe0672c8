// The tool calls of one relay session, each a task of its own on the session's thread. When the
// session ends, those still waiting for the agent are abandoned: the request is dropped and its
// connection closed. Their results could no longer be sent anyway, and a hung agent with a
// backend that keeps reconnecting would otherwise gather calls, connections and memory without
// end. A call of a live session has no time limit.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <list>
#include <memory>

#include "device_relay/tool_call.h"
#include "support/async.h"

namespace pellum::device_relay {

class SessionCalls {
 public:
  // Every member is called on `executor`'s one thread, which the calls run on too.
  explicit SessionCalls(asio::any_io_executor executor);
  SessionCalls(const SessionCalls&) = delete;
  SessionCalls& operator=(const SessionCalls&) = delete;

  void start(ToolCall call);
  // Abandons every call still running; a call started after this is abandoned at once.
  void abandon_all();

 private:
  asio::any_io_executor executor_;
  // One signal per running call. Each is attached to its call's task until that task is gone,
  // so the list is shared with the tasks and outlives the session when they do.
  std::shared_ptr<std::list<asio::cancellation_signal>> running_;
  bool abandoned_ = false;
};

}  // namespace pellum::device_relay
