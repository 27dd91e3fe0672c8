// The WebSocket client over TLS: the system's trusted certificates, the host name checked, SNI.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "support/websocket_stream.h"

namespace pellum::websocket {
namespace {

namespace ssl = asio::ssl;
using detail::TlsStream;

// Runs as connect_stream's handshake step on the TLS layer. It sets SNI and verification first and
// returns any failure as text.
Task<std::expected<void, std::string>> tls_handshake(TlsStream& stream, const HandshakeRequest& request) {
  auto& tls = stream.next_layer();
  // SNI; an IP literal is no host name and is not sent.
  detail::beast::error_code parse_error;
  // Only whether parsing failed matters here: a failure means request.host() is a name, and only
  // then is SNI set.
  asio::ip::make_address(request.host(), parse_error);
  if (parse_error && !SSL_set_tlsext_host_name(tls.native_handle(), request.host().c_str())) {
    co_return std::unexpected("cannot set the TLS server name");
  }
  // Both settings must come before async_handshake. The peer certificate is checked against the
  // context's trusted roots and against request.host().
  tls.set_verify_mode(ssl::verify_peer);
  tls.set_verify_callback(ssl::host_name_verification(request.host()));
  auto [error] = co_await tls.async_handshake(ssl::stream_base::client, detail::as_result);
  if (error) co_return std::unexpected(detail::describe(error));
  co_return std::expected<void, std::string>{};
}

}  // namespace

Task<std::expected<std::unique_ptr<Connection>, std::string>> connect_tls(HandshakeRequest request,
                                                                          Options options) {
  // The transport's stream is built on *tls, and the shared context goes to connect_stream along
  // with it.
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  detail::beast::error_code error;
  tls->set_default_verify_paths(error);
  // Without the system roots no peer could verify, so connecting stops here.
  if (error) co_return std::unexpected("cannot load the system's trusted certificates: " + detail::describe(error));
  auto executor = co_await asio::this_coro::executor;
  auto transport = std::make_shared<detail::Transport<TlsStream>>(executor, *tls);
  co_return co_await detail::connect_stream(std::move(transport), std::move(tls), std::move(request), options,
                                            tls_handshake);
}

}  // namespace pellum::websocket
