// One request on its way through curl: the easy handle built from a Request, the response it
// collects, and the display text of a failure. Used only by the network thread (http_engine).
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/http.h"

namespace pellum::http {

// A client's connection cache. Touched only on the network thread once the client exists.
struct Client::Pool {
  CURLSH* share = nullptr;
  bool closed = false;
};

namespace detail {

class Transfer {
 public:
  Transfer(std::uint64_t id, Request request, std::function<void(Result)> done,
           std::shared_ptr<Client::Pool> pool);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Builds the easy handle; on failure returns the text to complete with.
  std::optional<std::string> prepare();

  std::uint64_t id() const { return id_; }
  CURL* easy() const { return easy_; }
  const Client::Pool* pool() const { return pool_.get(); }

  // Completes with curl's outcome of the exchange.
  void finish(CURLcode code);
  const std::string& url() const { return request_.url; }

  // Completes with the error `text`.
  void fail(std::string text);

 private:
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  void complete(Result result);

  std::uint64_t id_;
  Request request_;
  std::function<void(Result)> done_;
  std::shared_ptr<Client::Pool> pool_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  Response response_;
  char error_[CURL_ERROR_SIZE] = {};
};

// "error sending request for url (URL): DETAIL", with any credentials in URL left out.
std::string sending_error(std::string_view url, std::string_view detail);

}  // namespace detail
}  // namespace pellum::http
