/*
 * Escapes &, < and > in a notification body by writing entity text in their place.
 */
#include "desktop/notification_markup.h"

namespace pellum::desktop {

std::string escape_body_markup(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  // Works byte by byte, so UTF-8 sequences pass unchanged; for example "a<b" becomes "a&lt;b".
  for (char c : body) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace pellum::desktop
