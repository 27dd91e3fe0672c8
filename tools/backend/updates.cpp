/*
 * Serves files from the directory given to Updates. The two manifests are read whole into a
 * response, and any other single name under /updates/ is streamed from disk on a connection that
 * closes afterwards. A file is served only when the path names a regular file itself rather than a
 * symbolic link. Names are limited to letters, digits, '.', '_' and '-' with no leading dot, so a
 * name holds no '/' and no ".." segment.
 */
#include "updates.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fstream>
#include <sstream>

namespace backend {
namespace {

constexpr std::string_view kPrefix = "/updates/";

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link is never a regular file here; on error the
  // status is not a regular file either, and ec keeps the call from throwing.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

bool is_release_file_name(std::string_view name) {
  // A leading dot rules out ".", ".." and hidden files; e.g. "app-1.2.tar.gz" passes, while "../x"
  // and "a/b" fail.
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

void Updates::add_routes(Router& router) {
  router.add(http::verb::get, "/updates/latest.json",
             [this](Request& request, beast::tcp_stream&) { return manifest(request, dir_ / "latest.json"); });
  router.add(http::verb::get, "/updates/beta/latest.json", [this](Request& request, beast::tcp_stream&) {
    return manifest(request, dir_ / "beta" / "latest.json");
  });
  router.add_prefix(http::verb::get, std::string(kPrefix),
                    [this](Request& request, beast::tcp_stream& stream) { return release_file(request, stream); });
}

// Arguments by value: the coroutine outlives the route's call.
asio::awaitable<std::optional<Response>> Updates::manifest(const Request& request, std::filesystem::path file) const {
  auto body = read_file(file);
  // A missing manifest is answered 204 with an empty body rather than 404.
  if (!body) {
    Response none(http::status::no_content, request.version());
    none.keep_alive(request.keep_alive());
    none.prepare_payload();
    co_return none;
  }
  Response response = text_response(request, http::status::ok, std::move(*body));
  response.set(http::field::content_type, "application/json");
  // no-cache makes a client revalidate, so it sees a new manifest.
  response.set(http::field::cache_control, "no-cache");
  co_return response;
}

asio::awaitable<std::optional<Response>> Updates::release_file(Request& request, beast::tcp_stream& stream) const {
  // The name is decoded before it is checked, so "%2F" becomes '/' and fails the check;
  // "/updates/beta/x" gives "beta/x", which fails too.
  const std::string name = decode_path_segment(path_of(request).substr(kPrefix.size()));
  std::error_code ec;
  const auto path = dir_ / name;
  if (!is_release_file_name(name) || !std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
    co_return text_response(request, http::status::not_found, "not found\n");

  // Packages are large: sent from the file, not from memory, on a connection that then ends.
  http::response<http::file_body> response(http::status::ok, request.version());
  beast::error_code open_error;
  // file_body reads the file in pieces while writing, so a package is never held whole in memory.
  response.body().open(path.c_str(), beast::file_mode::scan, open_error);
  if (open_error) co_return text_response(request, http::status::not_found, "not found\n");
  response.set(http::field::content_type, "application/octet-stream");
  // The connection ends after the package, and the nullopt below tells the server loop the stream
  // was handled here; a write error is not reported.
  response.keep_alive(false);
  response.prepare_payload();
  co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  co_return std::nullopt;
}

}  // namespace backend
