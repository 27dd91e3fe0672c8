/*
 * Runs the HTTP/1.1 side. accept_connections starts one serve_connection coroutine per accepted
 * socket, and each coroutine reads requests in a loop, hands them to the route the Router finds
 * and writes the answer. A handler that returns no response has taken the stream over, and the
 * loop then leaves it alone.
 */
#include "server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <iostream>

namespace backend {
namespace {

using asio::ip::tcp;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> serve_connection(tcp::socket socket, const Router& router) {
  beast::tcp_stream stream(std::move(socket));
  // Kept across requests: a read may leave bytes of the next pipelined request in it.
  beast::flat_buffer buffer;
  for (;;) {
    // A fresh parser per request, since a parser reads one message; a body over 16 MiB fails the
    // read and ends the connection.
    http::request_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    auto [read_error, bytes] = co_await http::async_read(stream, buffer, parser, as_result);
    if (read_error) co_return;
    Request request = parser.release();
    std::optional<Response> response;
    if (const Handler* handler = router.find(request)) {
      response = co_await (*handler)(request, stream);
      if (!response) co_return;  // the route took the connection over
    } else {
      response = text_response(request, http::status::not_found, "not found\n");
    }
    const bool keep_alive = response->keep_alive();
    auto [write_error, written] = co_await http::async_write(stream, *response, as_result);
    // The loop ends after a failed write or when the response asks to close the connection.
    if (write_error || !keep_alive) break;
  }
  beast::error_code ignored;
  // Only the sending half is shut, so the client sees the end of the stream.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> accept_connections(tcp::acceptor acceptor, const Router& router) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(as_result);
    // An aborted accept means the acceptor was closed or cancelled, which ends accepting.
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      // Out of descriptors and the like: the next accept may work.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(as_result);
      continue;
    }
    // The router is held by reference, so it must outlive every connection; std::exception
    // failures inside a connection are logged here rather than stopping the accept loop.
    asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), router),
                   [](std::exception_ptr failure) {
                     if (!failure) return;
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       std::cerr << "pellum-backend: connection failed: " << e.what() << "\n";
                     }
                   });
  }
}

}  // namespace backend
