// The WebSocket client against a loopback peer that misbehaves at the frame level: a flood of
// protocol pings with no data frame between them is answered ping for pong and leaves nothing
// behind, and the data frame after it still arrives.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "fixtures/shell_env.h"
#include "support/async.h"
#include "support/websocket.h"

namespace pellum::websocket {
namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Resident memory of this process, from /proc (kB).
long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Accepts one WebSocket connection, then writes raw frames to it: `pings` empty pings in one go
// (two bytes each, as a server sends them), then one text frame. Everything the client sends back
// is counted and dropped, so the client's answers never stall on a full socket.
class PingFlooder {
 public:
  explicit PingFlooder(std::size_t pings) : flood_(pings * 2, '\0') {
    for (std::size_t i = 0; i < flood_.size(); i += 2) {
      flood_[i] = '\x89';  // FIN + ping
      flood_[i + 1] = '\x00';
    }
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the sockets down wakes the server's thread wherever it blocks, accept included.
  ~PingFlooder() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    ::shutdown(socket_.native_handle(), SHUT_RDWR);
    thread_.join();
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }
  std::size_t bytes_received() const { return received_.load(); }

  static constexpr std::string_view AFTER = "after the flood";

 private:
  void serve() {
    beast::error_code error;
    acceptor_.accept(socket_, error);
    if (error) return;
    beast::websocket::stream<tcp::socket&> handshake(socket_);
    handshake.accept(error);
    if (error) return;
    std::thread drain([this] {
      char sink[65536];
      beast::error_code read_error;
      for (;;) {
        std::size_t n = socket_.read_some(asio::buffer(sink), read_error);
        if (read_error) return;
        received_ += n;
      }
    });
    asio::write(socket_, asio::buffer(flood_), error);
    std::string text = "\x81";
    text.push_back(static_cast<char>(AFTER.size()));
    text += AFTER;
    if (!error) asio::write(socket_, asio::buffer(text), error);
    drain.join();
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::v4()};
  tcp::socket socket_{io_};
  std::string flood_;
  std::atomic<std::size_t> received_{0};
  std::thread thread_;
};

TEST(WebSocketClient, APingFloodIsAnsweredAndKeepsNothing) {
  constexpr std::size_t PINGS = 1'000'000;
  PingFlooder peer(PINGS);
  const long before = resident_kb();

  auto request = handshake_request(peer.url());
  ASSERT_TRUE(request) << request.error();
  Message message = runtime::block_on([](HandshakeRequest request) -> Task<Message> {
    auto connection = co_await connect(std::move(request));
    if (!connection) co_return Message{Message::Kind::Error, connection.error()};
    co_return co_await (*connection)->read();
  }(std::move(*request)));

  // No ping reaches the caller: the first message is the data frame that followed them all.
  EXPECT_EQ(message.kind, Message::Kind::Text) << message.data;
  EXPECT_EQ(message.data, PingFlooder::AFTER);
  const long growth_kb = resident_kb() - before;
  // Kept per ping, even a few bytes each would pass this many times over.
  EXPECT_LT(growth_kb, 64 * 1024) << "resident memory grew by " << growth_kb << " kB";
  // Every ping was answered with a pong: an empty masked frame of six bytes.
  EXPECT_TRUE(test::eventually([&] { return peer.bytes_received() >= PINGS * 6; }, 30s)) << peer.bytes_received();
}

}  // namespace
}  // namespace pellum::websocket
