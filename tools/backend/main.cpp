// pellum-backend, the stand-in backend for tests and for running the shell locally.
//
//   pellum-backend [--port N] [--token T] [--updates DIR] [--help]
//     --port N   port on 127.0.0.1 (default 8091, the development relay port; 0 takes a free port,
//                named in the "listening on" line)
//     --token T  the bearer token devices must present (else $PELLUM_BACKEND_TOKEN, else the local
//                development session token)
//     --updates DIR  serve update manifests and packages from DIR under /updates (see updates.h)
//
// Routes: the scheduler relay WebSocket (also at the development relay address) and the
// scheduled-task API under /scheduler with their control interface under /control (see
// relay_hub.h, task_board.h), and the sign-in page under /landing (see landing.h); --help tells a
// person how to drive it. Exit status 0 after SIGTERM or SIGINT or --help, 2 on bad arguments, 1
// when the address cannot be bound.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "help.h"
#include "landing.h"
#include "relay_hub.h"
#include "server.h"
#include "task_board.h"
#include "updates.h"

namespace {

int usage(const char* message) {
  std::cerr << "pellum-backend: " << message << "\n" << backend::kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  unsigned port = 8091;
  std::string token = PELLUM_LOCAL_DEV_SESSION_TOKEN;
  std::string updates_dir;
  if (const char* value = std::getenv("PELLUM_BACKEND_TOKEN"); value && *value) token = value;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << backend::kUsage << backend::kHelp;
      return 0;
    }
    if (i + 1 >= argc) return usage("missing value");
    std::string_view value = argv[++i];
    if (argument == "--port") {
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (error != std::errc() || end != value.data() + value.size() || port > 65535) return usage("bad port");
    } else if (argument == "--token") {
      token = std::string(value);
    } else if (argument == "--updates") {
      updates_dir = std::string(value);
    } else {
      return usage("unknown argument");
    }
  }

  boost::asio::io_context io;
  backend::Router router;
  backend::RelayHub relay(token);
  relay.add_routes(router);
  backend::TaskBoard tasks(token);
  tasks.add_routes(router);
  backend::Landing landing(token);
  landing.add_routes(router);
  std::optional<backend::Updates> updates;
  if (!updates_dir.empty()) updates.emplace(updates_dir).add_routes(router);

  boost::asio::ip::tcp::acceptor acceptor(io);
  try {
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol());
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
  } catch (const std::exception& e) {
    std::cerr << "pellum-backend: cannot listen on 127.0.0.1:" << port << ": " << e.what() << "\n";
    return 1;
  }
  std::cerr << "pellum-backend: listening on 127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;

  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](auto, int) { io.stop(); });
  boost::asio::co_spawn(io, backend::accept_connections(std::move(acceptor), router), boost::asio::detached);
  io.run();
  return 0;
}
