// The release server: update manifests and packages from a directory given on the command line,
// as `scripts/package` writes them.
//
//   GET /updates/latest.json        DIR/latest.json (the stable channel)
//   GET /updates/beta/latest.json   DIR/beta/latest.json
//   GET /updates/NAME               DIR/NAME, a package or signature file
//
// A channel without a manifest answers 204, which the shell reads as "no update". NAME is one
// plain file name (letters, digits, '.', '_', '-', not starting with '.'); anything else is 404.
#pragma once

#include <filesystem>
#include <string_view>

#include "http_types.h"

namespace backend {

// A file name that may be served from the release directory.
bool is_release_file_name(std::string_view name);

class Updates {
 public:
  explicit Updates(std::filesystem::path dir) : dir_(std::move(dir)) {}
  void add_routes(Router& router);

 private:
  asio::awaitable<std::optional<Response>> manifest(const Request& request, std::filesystem::path file) const;
  asio::awaitable<std::optional<Response>> release_file(Request& request, beast::tcp_stream& stream) const;

  std::filesystem::path dir_;
};

}  // namespace backend
