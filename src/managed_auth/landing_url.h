// Where the browser goes to sign in: the landing site's base (environment, user configuration,
// backend, built-in origin) and the login URL that carries the loopback callback to it.
#pragma once

#include <string>
#include <string_view>

namespace pellum {

// VARDIN_LANDING_BASE_URL when it is valid text and not blank; else deployment.landing_base_url
// when it is a usable string; else backend_base_url + "/landing"; else DEFAULT_WEB_ORIGIN +
// "/landing". Trailing "/" are removed from the first two; white space is kept.
std::string landing_base();

// "{base}/signin.html?callback={callback, form-urlencoded}", by plain concatenation.
std::string login_url(std::string_view landing_base, std::string_view callback_url);

}  // namespace pellum
