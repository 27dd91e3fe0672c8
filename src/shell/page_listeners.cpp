/*
 * Records, per window, the set of event names its pages registered for, bounded by the count given
 * at construction, and answers which windows to send a given event to.
 */
#include "shell/page_listeners.h"

namespace pellum {

std::expected<void, std::string> PageListeners::add(const std::string& window, const std::string& event) {
  auto& events = by_window_[window];
  // Registering again succeeds without counting toward the limit.
  if (events.contains(event)) return {};
  if (events.size() >= max_events_)
    return std::unexpected("a window's pages can listen to at most " + std::to_string(max_events_) + " such events");
  events.insert(event);
  return {};
}

void PageListeners::remove(const std::string& window, const std::string& event) {
  auto it = by_window_.find(window);
  if (it == by_window_.end()) return;
  it->second.erase(event);
  // Windows left with no events are dropped, so the map holds only windows with at least one
  // event.
  if (it->second.empty()) by_window_.erase(it);
}

std::vector<std::string> PageListeners::windows_for(const std::string& event) const {
  std::vector<std::string> windows;
  for (const auto& [window, events] : by_window_)
    if (events.contains(event)) windows.push_back(window);
  return windows;
}

}  // namespace pellum
