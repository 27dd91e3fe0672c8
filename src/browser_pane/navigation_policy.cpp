#include "browser_pane/navigation_policy.h"

#include "support/url.h"

namespace pellum::browser_pane {

bool on_pane_navigation(desktop::App& app, const std::string& url) {
  // What cannot be read as a URL has no scheme that could be allowed.
  auto parsed = url::parse(url);
  if (!parsed) return false;
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return false;
  // The page may go on even when no one hears of it.
  (void)app.emit(std::string(PANE_URL_EVENT), desktop::Json(parsed->href()));
  return true;
}

}  // namespace pellum::browser_pane
