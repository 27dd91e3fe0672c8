// Awaiting an HTTP request from a task: the exchange runs on the network thread and the awaiting
// coroutine resumes on its own executor (the runtime's), never on the network thread.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <memory>

#include "support/async.h"
#include "support/http.h"

namespace pellum::http {

// Initiates `request` on `client`; `token` receives the Result. `client` need only live until
// this returns: a client dropped meanwhile completes the request with an error.
template <class Token>
auto async_send(Client& client, Request request, Token&& token) {
  return asio::async_initiate<Token, void(Result)>(
      [&client](auto handler, Request request) {
        using Handler = decltype(handler);
        auto executor = asio::prefer(asio::get_associated_executor(handler, runtime::io().get_executor()),
                                     asio::execution::outstanding_work.tracked);
        // std::function needs a copyable target; the handler itself may only be moved.
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto cancel = client.send_cancellable(std::move(request), [shared, executor](Result result) mutable {
          asio::post(executor, [shared, result = std::move(result)]() mutable {
            std::move (*shared)(std::move(result));
          });
        });
        // A cancelled awaiter (e.g. the losing side of `||`) drops the request: it completes with
        // an error at once instead of running to its own end.
        if (slot.is_connected()) slot.assign([cancel = std::move(cancel)](asio::cancellation_type) { cancel(); });
      },
      token, std::move(request));
}

inline Task<Result> fetch(Client& client, Request request) {
  co_return co_await async_send(client, std::move(request), asio::use_awaitable);
}

}  // namespace pellum::http
