/*
 * Runs the listener loop and one coroutine per accepted connection. Each connection reads HTTP
 * requests one after another, answers each through Routes::answer, logs a single line per exchange
 * and writes the reply, until the client stops keeping it alive. Routes is passed by reference to
 * every connection coroutine, so it must outlive all of them. Errors arrive as values instead of
 * exceptions, so a failed read or write ends only its own connection.
 */
#include "server.h"

#include "log.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>

namespace agentd {
namespace {

namespace beast = boost::beast;
using asio::ip::tcp;
// Completion yields an (error, result) tuple instead of throwing.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> serve_connection(tcp::socket socket, Routes& routes) {
  beast::tcp_stream stream(std::move(socket));
  // The buffer outlives each request because bytes read past one request may already belong to the
  // next.
  beast::flat_buffer buffer;
  for (;;) {
    // A fresh parser per request, since a parser handles one message; a body over 16 MiB fails the
    // read and drops the connection.
    http::request_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    auto [read_error, read_bytes] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
    // end_of_stream means the client closed between requests, the normal end of a kept-alive
    // connection.
    if (read_error == http::error::end_of_stream) break;
    if (read_error) {
      if (read_error != asio::error::connection_reset && read_error != asio::error::eof) {
        log_line("dropping a connection: " + read_error.message());
      }
      break;
    }
    Request request = parser.release();
    Response response = co_await routes.answer(request);
    // Only method, path and status: targets and bodies could carry what must not reach the log.
    std::string_view target = request.target();
    log_line(std::string(request.method_string()) + " " +
             std::string(target.substr(0, target.find('?'))) + " " +
             std::to_string(response.result_int()));
    const bool keep_alive = response.keep_alive();
    auto [write_error, written] = co_await http::async_write(stream, response, tuple_awaitable);
    if (write_error || !keep_alive) break;
  }
  beast::error_code ignored;
  // Half-closing the sending side tells the client no more bytes follow; an error here is ignored
  // because the connection is ending anyway.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> accept_connections(tcp::acceptor acceptor, Routes& routes) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(tuple_awaitable);
    // Closing or cancelling the acceptor ends the loop.
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      // Running out of descriptors or similar must not end the daemon; the next accept may work.
      log_line("accept failed: " + error.message());
      // The 50 ms wait keeps a lasting failure from spinning the thread.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(tuple_awaitable);
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), routes),
                   [](std::exception_ptr failure) {
                     // One broken connection ends alone; the daemon keeps serving the others.
                     if (!failure) return;
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       log_line(std::string("connection failed: ") + e.what());
                     }
                   });
  }
}

}  // namespace agentd
