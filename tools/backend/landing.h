// The landing site's sign-in page: a plain form (no script) that asks for an e-mail address; its
// answer redirects the browser back to the shell's loopback callback with the backend's session
// token and that address added to the callback's query. Callbacks that do not lead back to this
// machine are refused.
#pragma once

#include <string>
#include <string_view>

#include "http_types.h"

namespace backend {

// "http://127.0.0.1:<port>/..." or "http://localhost:<port>/...", port 1 to 65535, without blanks
// or control characters.
bool is_loopback_callback(std::string_view url);

class Landing {
 public:
  explicit Landing(std::string token) : token_(std::move(token)) {}

  // GET /landing/signin.html?callback=URL: the page, 400 without a loopback callback.
  // GET /landing/continue?callback=URL&email=E (the page's form): 303 to the callback with
  //   session_token and email (trimmed) added to its query; 400 without a loopback callback.
  void add_routes(Router& router);

 private:
  static Response sign_in_page(const Request& request);
  Response back_to_callback(const Request& request) const;

  std::string token_;
};

}  // namespace backend
