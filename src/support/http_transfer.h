// One request on its way through curl: the easy handle built from a Request, the response it
// collects, and the display text of a failure. Used only by the network thread (http_engine).
#pragma once

#include <curl/curl.h>

#include <chrono>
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

  // Builds the easy handle (or sets it up anew for the next hop of a redirect); on failure
  // returns the text to complete with.
  std::optional<std::string> prepare();

  std::uint64_t id() const { return id_; }
  CURL* easy() const { return easy_; }
  const Client::Pool* pool() const { return pool_.get(); }

  // Completes with curl's outcome of the exchange, or, for a redirect to follow, sets the handle
  // up for the next hop and returns true: the caller then runs it again.
  bool finish(CURLcode code);
  const std::string& url() const { return request_.url; }

  // Completes with the error `text`.
  void fail(std::string text);

 private:
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  size_t take_body(const char* data, size_t size);
  // Called once the headers of a final (non-1xx) response are in; false stops the transfer.
  bool headers_done();
  bool next_hop();
  std::string transport_error(CURLcode code) const;
  void complete(Result result);
  // Closes the body file, removing it unless `keep`; the errno of a failed close (the file is
  // removed then), else 0.
  int close_body_file(bool keep);

  using Clock = std::chrono::steady_clock;

  std::uint64_t id_;
  Request request_;
  std::function<void(Result)> done_;
  std::shared_ptr<Client::Pool> pool_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  Response response_;
  char error_[CURL_ERROR_SIZE] = {};

  std::optional<Clock::time_point> deadline_;  // from `timeout`, across every hop
  int hops_ = 0;
  bool final_headers_ = false;  // the current response's final status and headers are in
  bool following_ = false;      // the current response is a redirect about to be followed
  std::size_t body_bytes_ = 0;  // of the current response, after decoding
  std::optional<std::string> failure_;  // why a callback stopped the transfer
  int body_fd_ = -1;
};

// "error sending request for url (URL): DETAIL", with any credentials in URL left out.
std::string sending_error(std::string_view url, std::string_view detail);

}  // namespace detail
}  // namespace pellum::http
