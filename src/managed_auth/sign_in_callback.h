// What the browser's request to the loopback callback carries, read from the first bytes the
// listener received, and the fixed page answered to it. Pure text work, no sockets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellum {

inline constexpr std::string_view SIGNED_IN_PAGE =
    "<html><body style='font-family:-apple-system,sans-serif;text-align:center;padding:4rem'>"
    "<h1>Signed in \u2713</h1><p>Return to Pellum.</p></body></html>";

// Answered to every request that did not complete the sign-in, so the browser never shows a
// success that did not happen.
inline constexpr std::string_view SIGN_IN_FAILED_PAGE =
    "<html><body style='font-family:-apple-system,sans-serif;text-align:center;padding:4rem'>"
    "<h1>Sign-in did not complete</h1><p>You can close this tab and try again from Pellum.</p></body></html>";

struct CallbackFields {
  std::string session_token;         // "" when absent; the last occurrence wins
  std::string email;                 // likewise
  std::optional<std::string> state;  // the last `state`, none when absent
};

// The second white-space-separated word of the first line ("" when there is none).
std::string request_target(std::string_view request_text);

// The text after the target's first "?" up to the next "?" or the end.
std::string_view target_query(std::string_view target);

// The bytes as read (any method, any path): decoded as UTF-8 with replacement, then the
// request target's query parsed as a form.
CallbackFields parse_callback(std::string_view bytes);

// The whole HTTP answer: status line, content type and length, the page.
std::string signed_in_reply();
std::string sign_in_failed_reply();

}  // namespace pellum
