// The relay session's outgoing queue: any number of tool-call tasks put finished frame texts in
// from any thread, never blocking; the session takes them out in arrival order. Once the session
// has ended the queue is closed and whatever still arrives is dropped.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace pellum::device_relay {

class OutgoingQueue {
 public:
  // `wake` is called after every text put in (from the sender's thread, without the lock held).
  explicit OutgoingQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  // False when the queue is closed: the text is discarded.
  bool send(std::string text);
  std::optional<std::string> try_receive();
  bool ready() const;
  void close();

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> texts_;
  bool closed_ = false;
  std::function<void()> wake_;
};

}  // namespace pellum::device_relay
