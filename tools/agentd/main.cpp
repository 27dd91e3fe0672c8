// vardin-agentd, the stand-in local agent daemon that the shell starts, probes and restarts.
//
// Launch environment (set by the shell):
//   VARDIN_AGENTD_HOST, VARDIN_AGENTD_PORT  address to listen on (default 127.0.0.1 and 8767; port 0
//                                           takes a free port, named in the "listening on" line)
//   VARDIN_AGENTD_SECRET                    the shell's local secret; only its presence is logged
//   VARDIN_LOG_DIR, VARDIN_BACKEND_BASE_URL logged at start, otherwise unused
//
// Stand-in behaviour, for tests:
//   VARDIN_STANDIN_MODE, VARDIN_STANDIN_FLAVOR, VARDIN_STANDIN_REPO_ROOT
//       `mode`, `flavor` and `build_repo_root` of GET /v1/agentd/mode
//       (defaults "managed", "managed", "")
//   VARDIN_STANDIN_MODE_STATUS       HTTP status of GET /v1/agentd/mode (default 200)
//   VARDIN_STANDIN_MODE_BODY         raw body of GET /v1/agentd/mode instead of the JSON object
//   VARDIN_STANDIN_CRASH_AFTER_MS    exit with status 1 this many milliseconds after start
//   VARDIN_STANDIN_EXIT_AT_ONCE      "1": exit with status 1 before listening
//   VARDIN_STANDIN_HEALTH_DELAY_MS   answer GET /health with 503 until this long after start
//   VARDIN_STANDIN_HEALTH_NO_MARKER  "1": answer GET /health 200 without naming the service
//   VARDIN_STANDIN_SUGGESTIONS_FILE  file served verbatim by GET /suggestions/today, read at every
//                                    request (unset: {"notices":[]})
// A flag counts as set when it is present, not empty and not "0".
//
// Endpoints: GET /health, GET /v1/agentd/mode, POST /v1/tools/execute (tools echo, sleep, fail),
// GET /suggestions/today, POST /suggestions/noticed (GET lists the reports received so far).
//
// Exit status: 0 after SIGTERM or SIGINT; 1 when the environment is unusable, the address cannot be
// bound, or one of the exit variables above asks for it.
#include "log.h"
#include "routes.h"
#include "server.h"
#include "settings.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <unistd.h>

namespace {

using namespace agentd;
using asio::ip::tcp;

std::expected<tcp::acceptor, std::string> listen_on(asio::io_context& io, const Settings& settings) {
  boost::system::error_code error;
  auto address = asio::ip::make_address(settings.host, error);
  if (error) return std::unexpected("invalid VARDIN_AGENTD_HOST \"" + settings.host + "\"");
  tcp::endpoint endpoint(address, settings.port);
  tcp::acceptor acceptor(io);
  auto fail = [&](const char* step) {
    return std::unexpected(std::string("cannot ") + step + " " + settings.host + ":" +
                           std::to_string(settings.port) + ": " + error.message());
  };
  acceptor.open(endpoint.protocol(), error);
  if (error) return fail("open a socket for");
  // A restarted daemon must be able to take its port back while old connections linger.
  acceptor.set_option(asio::socket_base::reuse_address(true), error);
  acceptor.bind(endpoint, error);
  if (error) return fail("bind");
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail("listen on");
  return acceptor;
}

int run() {
  auto settings = settings_from_environment();
  if (!settings) {
    log_line(settings.error());
    return 1;
  }
  log_line("starting (pid=" + std::to_string(::getpid()) + ", secret " +
           (settings->secret_given ? "given" : "absent") + ", backend \"" +
           settings->backend_base_url + "\", log dir \"" + settings->log_dir + "\")");
  if (settings->exit_at_once) {
    log_line("exiting at once as asked");
    return 1;
  }

  asio::io_context io(1);
  auto acceptor = listen_on(io, *settings);
  if (!acceptor) {
    log_line(acceptor.error());
    return 1;
  }
  log_line("listening on " + settings->host + ":" + std::to_string(acceptor->local_endpoint().port()));

  int exit_status = 0;
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code& error, int signal) {
    if (error) return;
    log_line("stopping on signal " + std::to_string(signal));
    io.stop();
  });
  asio::steady_timer crash_timer(io);
  if (settings->crash_after) {
    crash_timer.expires_after(*settings->crash_after);
    crash_timer.async_wait([&](const boost::system::error_code& error) {
      if (error) return;
      log_line("crashing as asked after " + std::to_string(settings->crash_after->count()) + " ms");
      exit_status = 1;
      io.stop();
    });
  }

  Routes routes(*settings);
  asio::co_spawn(io, accept_connections(std::move(*acceptor), routes), [&](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      log_line(std::string("listener failed: ") + e.what());
    }
    exit_status = 1;
    io.stop();
  });
  io.run();
  return exit_status;
}

}  // namespace

int main() {
  // The log file or pipe may go away before the daemon does; a failed write must not kill it.
  std::signal(SIGPIPE, SIG_IGN);
  return run();
}
