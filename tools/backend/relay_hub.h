// The scheduler's device relay: devices connect over WebSocket with a bearer token, pings are
// answered with pongs, and a small control interface sends tool_execute frames to a device and
// hands back the tool_result that comes back for them. All on one thread, so no locks.
#pragma once

#include <boost/asio/experimental/channel.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "http_types.h"

namespace backend {

class RelayHub {
 public:
  explicit RelayHub(std::string token) : token_(std::move(token)) {}

  // GET /scheduler/v1/devices/relay?device_id=... and GET /v1/devices/relay?device_id=...
  // POST /control/tool_execute[?device_id=...&timeout_ms=...]: the body is the frame; the answer
  //   is the tool_result frame, 404 without such a device, 504 when no result came in time.
  // GET /control/devices: the connected devices, oldest first.
  void add_routes(Router& router);

  struct Device;

 private:
  asio::awaitable<std::optional<Response>> serve_device(Request& request, beast::tcp_stream& stream);
  asio::awaitable<std::optional<Response>> tool_execute(Request& request);
  Response devices(const Request& request) const;

  using ResultChannel = asio::experimental::channel<void(boost::system::error_code, std::string)>;

  std::string token_;
  std::map<std::uint64_t, std::shared_ptr<Device>> devices_;  // by connection number
  std::map<std::string, std::shared_ptr<ResultChannel>> waiting_;  // by request_id
  std::uint64_t next_connection_ = 1;
  std::uint64_t next_request_ = 1;
};

}  // namespace backend
