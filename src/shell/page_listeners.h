// Which events the pages of each window asked the shell to tell them about. The pages' own
// handlers stay in the page; the shell only remembers which windows to send an event to, so a
// page that registers again after a reload adds nothing.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pellum {

class PageListeners {
 public:
  explicit PageListeners(std::size_t max_events_per_window) : max_events_(max_events_per_window) {}

  // Fails when the window already listens to as many other events as allowed.
  std::expected<void, std::string> add(const std::string& window, const std::string& event);
  void remove(const std::string& window, const std::string& event);
  // The windows that listen to `event`, in ascending order.
  std::vector<std::string> windows_for(const std::string& event) const;

 private:
  std::size_t max_events_;
  std::map<std::string, std::set<std::string>> by_window_;
};

}  // namespace pellum
