/*
 * Keeps the relay's state in two maps: each WebSocket device that passes the bearer check gets a
 * connection number and an outgoing frame queue in devices_, and each pending control request gets
 * a one-slot result channel in waiting_, keyed by its request_id. A device connection runs a
 * reader and a writer side by side. The reader answers pings and routes tool_result frames to the
 * matching waiting_ channel. Every frame to the device goes through its queue, so only the writer
 * touches the socket. tool_execute puts a frame on a device's queue, registers its request_id, and
 * waits for the result or a timer, whichever comes first.
 */
#include "relay_hub.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include <charconv>
#include <iostream>

namespace backend {

namespace ws = boost::beast::websocket;
using nlohmann::json;
using namespace asio::experimental::awaitable_operators;
// Makes awaited operations return their error code in a tuple instead of throwing, so each failure
// is checked where it happens.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

using Outgoing = asio::experimental::channel<void(boost::system::error_code, std::string)>;

// One live device connection, held by shared_ptr in devices_, by its serving coroutine and by any
// tool_execute that picked it, so erasing the map entry does not end its life.
struct RelayHub::Device {
  std::uint64_t connection = 0;
  std::string device_id;
  std::chrono::system_clock::time_point connected_at;
  std::unique_ptr<Outgoing> outgoing;
};

namespace {

// How many frames a device's queue holds before try_send refuses more; a refused tool_execute
// answers 503, and a refused pong is dropped.
constexpr std::size_t OUTGOING_CAPACITY = 1024;

// Empty for anything but an object with a string "type", including a body that failed to parse,
// since parsing without exceptions yields a discarded value, which is not an object.
std::string type_of(const json& frame) {
  if (!frame.is_object()) return {};
  auto type = frame.find("type");
  return type != frame.end() && type->is_string() ? type->get<std::string>() : std::string();
}

// Drains the device's queue onto the socket one write at a time, as text frames; ends when the
// reader closes the queue or a write fails.
asio::awaitable<void> write_frames(ws::stream<beast::tcp_stream>& stream, Outgoing& outgoing) {
  for (;;) {
    auto [error, text] = co_await outgoing.async_receive(as_result);
    if (error) co_return;
    stream.text(true);
    auto [write_error, written] = co_await stream.async_write(asio::buffer(text), as_result);
    if (write_error) co_return;
  }
}

}  // namespace

void RelayHub::add_routes(Router& router) {
  // The address under the backend base, and the development relay address (the base
  // http://127.0.0.1:8091 itself), which a shell uses with an agent of the development flavour.
  for (const char* path : {"/scheduler/v1/devices/relay", "/v1/devices/relay"}) {
    router.add(http::verb::get, path,
               [this](Request& request, beast::tcp_stream& stream) { return serve_device(request, stream); });
  }
  router.add(http::verb::post, "/control/tool_execute",
             [this](Request& request, beast::tcp_stream&) { return tool_execute(request); });
  router.add(http::verb::get, "/control/devices",
             [this](Request& request, beast::tcp_stream&) -> asio::awaitable<std::optional<Response>> {
               co_return devices(request);
             });
}

asio::awaitable<std::optional<Response>> RelayHub::serve_device(Request& request, beast::tcp_stream& stream) {
  // The upgrade check comes first, then the bearer check, so an unauthorised client gets a plain
  // HTTP answer and never a WebSocket.
  if (!ws::is_upgrade(request)) co_return text_response(request, http::status::bad_request, "upgrade required\n");
  // The token is compared, never logged or echoed.
  if (request[http::field::authorization] != "Bearer " + token_) {
    co_return text_response(request, http::status::unauthorized, "unauthorized\n");
  }
  auto device = std::make_shared<Device>();
  // Connection numbers rise from 1, so devices_, ordered by them, lists devices oldest first.
  device->connection = next_connection_++;
  device->device_id = query_parameter(request, "device_id").value_or("");
  device->connected_at = std::chrono::system_clock::now();
  auto executor = co_await asio::this_coro::executor;
  device->outgoing = std::make_unique<Outgoing>(executor, OUTGOING_CAPACITY);

  // The stream moves into the WebSocket here, so from now on the connection belongs to this route,
  // and returning nullopt tells the server loop to leave it alone.
  ws::stream<beast::tcp_stream> socket(std::move(stream));
  // Incoming messages over 16 MiB make the read fail, which ends the connection.
  socket.read_message_max(16 * 1024 * 1024);
  auto [accept_error] = co_await socket.async_accept(request, as_result);
  // A failed handshake returns before the device is listed.
  if (accept_error) co_return std::nullopt;
  devices_[device->connection] = device;
  std::cerr << "pellum-backend: device connected: " << device->device_id << "\n";

  // Captures by reference: this coroutine is awaited to completion below, while socket and device
  // are still in scope.
  auto read_frames = [&]() -> asio::awaitable<void> {
    beast::flat_buffer buffer;
    for (;;) {
      auto [error, bytes] = co_await socket.async_read(buffer, as_result);
      if (error) break;
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      json frame = json::parse(text, nullptr, false);
      const std::string type = type_of(frame);
      if (type == "ping") {
        // The pong goes through the queue rather than straight to the socket, so it never overlaps
        // a write by write_frames.
        device->outgoing->try_send(boost::system::error_code{}, R"({"type":"pong"})");
      } else if (type == "tool_result") {
        auto id = frame.find("request_id");
        if (id == frame.end() || !id->is_string()) continue;
        // A result for no waiting request is dropped, and so is a second one while the one-slot
        // channel is still full.
        if (auto waiting = waiting_.find(id->get<std::string>()); waiting != waiting_.end()) {
          waiting->second->try_send(boost::system::error_code{}, std::move(text));
        }
      }
    }
    // Closing the queue makes the receive in write_frames fail, so both halves end and the &&
    // below completes.
    device->outgoing->close();
  };
  co_await (read_frames() && write_frames(socket, *device->outgoing));
  devices_.erase(device->connection);
  std::cerr << "pellum-backend: device disconnected: " << device->device_id << "\n";
  co_return std::nullopt;
}

asio::awaitable<std::optional<Response>> RelayHub::tool_execute(Request& request) {
  json frame = json::parse(request.body(), nullptr, false);
  if (!frame.is_object()) co_return text_response(request, http::status::bad_request, "the body is not a JSON object\n");
  // Whatever "type" the body had, the device receives a tool_execute frame.
  frame["type"] = "tool_execute";
  if (!frame.contains("request_id") || !frame["request_id"].is_string()) {
    // Generated ids run req-1, req-2 and so on; a string id from the client is kept as given.
    frame["request_id"] = "req-" + std::to_string(next_request_++);
  }
  const std::string request_id = frame["request_id"].get<std::string>();
  if (waiting_.contains(request_id)) co_return text_response(request, http::status::conflict, "request_id in use\n");

  std::shared_ptr<Device> device;
  const auto wanted = query_parameter(request, "device_id");
  for (const auto& [connection, candidate] : devices_) {
    // devices_ iterates in rising connection number, so the last match is the newest connection;
    // with no device_id every device matches, e.g. connections 3 and 7 give 7.
    if (!wanted || candidate->device_id == *wanted) device = candidate;  // the newest one wins
  }
  if (!device) co_return text_response(request, http::status::not_found, "no such device connected\n");

  long long timeout_ms = 60'000;
  // from_chars leaves 60 000 when the text does not start with a number, and takes "500ms" as 500.
  if (auto text = query_parameter(request, "timeout_ms")) std::from_chars(text->data(), text->data() + text->size(), timeout_ms);

  auto executor = co_await asio::this_coro::executor;
  auto result = std::make_shared<ResultChannel>(executor, 1);
  waiting_[request_id] = result;
  // The result slot is registered before sending, so a tool_result that arrives right after the
  // send finds its channel.
  if (!device->outgoing->try_send(boost::system::error_code{}, frame.dump())) {
    waiting_.erase(request_id);
    co_return text_response(request, http::status::service_unavailable, "the device is not accepting frames\n");
  }
  asio::steady_timer limit(executor, std::chrono::milliseconds(timeout_ms));
  // || completes with whichever finishes first and cancels the other; index 0 is the result
  // channel.
  auto outcome = co_await (result->async_receive(as_result) || limit.async_wait(as_result));
  // Erased on either outcome, so a late tool_result for this id is dropped.
  waiting_.erase(request_id);
  if (outcome.index() == 0) {
    auto [error, text] = std::get<0>(outcome);
    if (!error) {
      Response response = text_response(request, http::status::ok, std::move(text));
      response.set(http::field::content_type, "application/json");
      co_return response;
    }
  }
  // Also reached when the receive ended with an error rather than a result.
  co_return text_response(request, http::status::gateway_timeout, "no tool_result in time\n");
}

Response RelayHub::devices(const Request& request) const {
  json list = json::array();
  for (const auto& [connection, device] : devices_) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(device->connected_at.time_since_epoch()).count();
    list.push_back({{"connection", connection}, {"device_id", device->device_id}, {"connected_at", seconds}});
  }
  return json_response(request, http::status::ok, list);
}

}  // namespace backend
