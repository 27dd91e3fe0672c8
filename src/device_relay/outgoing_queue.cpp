#include "device_relay/outgoing_queue.h"

namespace pellum::device_relay {

bool OutgoingQueue::send(std::string text) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    texts_.push_back(std::move(text));
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

std::optional<std::string> OutgoingQueue::try_receive() {
  std::lock_guard lock(mutex_);
  if (texts_.empty()) return std::nullopt;
  std::string text = std::move(texts_.front());
  texts_.pop_front();
  return text;
}

bool OutgoingQueue::ready() const {
  std::lock_guard lock(mutex_);
  return !texts_.empty();
}

void OutgoingQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  texts_.clear();
  // The session's wake-up refers to the session; nothing may call it once the session is gone.
  wake_ = nullptr;
}

}  // namespace pellum::device_relay
