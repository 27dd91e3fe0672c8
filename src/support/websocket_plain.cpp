// The WebSocket client over plain TCP, and the pieces both transports share.
#include "support/websocket_stream.h"

#include <boost/asio/ssl/error.hpp>

namespace pellum::websocket {
namespace detail {

// Bracketing is keyed on a colon because handshake_request strips the brackets and a name host
// cannot hold one. The port is added only when it differs from the scheme's default: host "::1" on
// port 8080 over ws gives "[::1]:8080", while "example.com" on 443 over wss stays "example.com".
std::string host_header(const HandshakeRequest& request) {
  const bool ipv6 = request.host().find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + request.host() + "]" : request.host();
  const std::uint16_t default_port = request.secure() ? 443 : 80;
  if (request.port() != default_port) host += ":" + std::to_string(request.port());
  return host;
}

// A status of 403, for instance, reads "handshake declined: HTTP 403 Forbidden"; the phrase is
// left out when Beast gives an empty one.
std::string declined_text(const ws::response_type& response) {
  std::string text = "handshake declined: HTTP " + std::to_string(response.result_int());
  std::string_view reason = http::reason_phrase(static_cast<int>(response.result_int()));
  if (!reason.empty()) text += " " + std::string(reason);
  return text;
}

// This lives in the shared file, so the TLS transport uses it too; any of these three ends a read
// as End rather than Error.
bool is_end_of_stream(const beast::error_code& error) {
  return error == asio::error::eof || error == beast::http::error::end_of_stream ||
         error == asio::ssl::error::stream_truncated;
}

}  // namespace detail

namespace {

using detail::PlainStream;

// The plain transport's securing step succeeds at once, so open goes straight from the TCP connect
// to the upgrade.
Task<std::expected<void, std::string>> nothing_to_secure(PlainStream&, const HandshakeRequest&) {
  co_return std::expected<void, std::string>{};
}

}  // namespace

Task<std::expected<std::unique_ptr<Connection>, std::string>> connect_plain(HandshakeRequest request,
                                                                            Options options) {
  auto executor = co_await asio::this_coro::executor;
  auto transport = std::make_shared<detail::Transport<PlainStream>>(executor);
  // The keep pointer is null because a plain stream refers to nothing that must outlive it.
  co_return co_await detail::connect_stream(std::move(transport), nullptr, std::move(request), options,
                                            nothing_to_secure);
}

}  // namespace pellum::websocket
