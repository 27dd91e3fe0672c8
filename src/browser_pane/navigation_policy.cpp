#include "browser_pane/navigation_policy.h"

#include <optional>

#include "support/url.h"

namespace pellum::browser_pane {

namespace {

// What cannot be read as a URL has no scheme that could be allowed.
std::optional<url::Url> web_address(const std::string& url) {
  auto parsed = url::parse(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

bool pane_may_go_to(const std::string& url) { return web_address(url).has_value(); }

bool on_pane_navigation(desktop::App& app, const std::string& url) {
  auto address = web_address(url);
  if (!address) return false;
  // The page may go on even when no one hears of it.
  (void)app.emit(std::string(PANE_URL_EVENT), desktop::Json(address->href()));
  return true;
}

}  // namespace pellum::browser_pane
