// Dispatches one request of the daemon by method and path: health, mode, tool execution and
// suggestions. Runs on the daemon's single thread, so its state needs no lock.
#pragma once

#include "http_types.h"
#include "settings.h"
#include "suggestions.h"

#include <chrono>

namespace agentd {

class Routes {
 public:
  explicit Routes(const Settings& settings);

  asio::awaitable<Response> answer(const Request& request);

 private:
  Response health(const Request& request) const;
  Response mode(const Request& request) const;

  const Settings& settings_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  Suggestions suggestions_;
};

}  // namespace agentd
