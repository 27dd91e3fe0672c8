/*
 * Keeps a child web view's state in memory so tests can inspect it, with every method working
 * under one mutex. Calls that change what is shown update the stored URL, position, size or
 * visibility. History steps and scripts are appended as text to the actions list, which a test
 * reads back. page_navigates plays a navigation that the page itself starts, passing it through
 * the settings' navigation filter and listener.
 */
#include "desktop/headless/headless_webview.h"

namespace pellum::desktop::headless {

HeadlessWebview::HeadlessWebview(WebviewSettings settings)
    : settings_(std::move(settings)), url_(settings_.url) {}

std::string HeadlessWebview::label() const { return settings_.label; }
std::string HeadlessWebview::url() const { std::lock_guard l(mutex_); return url_; }

Result HeadlessWebview::navigate(const std::string& url) {
  std::lock_guard l(mutex_);
  // Once closed, navigation fails and the stored URL stays as it was.
  if (closed_) return std::unexpected(std::string("webview not found"));
  url_ = url;
  return {};
}

Result HeadlessWebview::eval(const std::string& script) {
  std::lock_guard l(mutex_);
  // Scripts are only recorded: "x=1" becomes the action "eval:x=1".
  actions_.push_back("eval:" + script);
  return {};
}

Result HeadlessWebview::set_position(LogicalPosition position) {
  std::lock_guard l(mutex_);
  // Position and size live in settings_, so position() and size() read back the last value set, or
  // the configured one.
  settings_.position = position;
  return {};
}

Result HeadlessWebview::set_size(LogicalSize size) {
  std::lock_guard l(mutex_);
  settings_.size = size;
  return {};
}

Result HeadlessWebview::show() { std::lock_guard l(mutex_); visible_ = true; return {}; }
Result HeadlessWebview::hide() { std::lock_guard l(mutex_); visible_ = false; return {}; }
Result HeadlessWebview::close() { std::lock_guard l(mutex_); closed_ = true; return {}; }
Result HeadlessWebview::go_back() { std::lock_guard l(mutex_); actions_.push_back("back"); return {}; }
Result HeadlessWebview::go_forward() { std::lock_guard l(mutex_); actions_.push_back("forward"); return {}; }
Result HeadlessWebview::reload() { std::lock_guard l(mutex_); actions_.push_back("reload"); return {}; }

bool HeadlessWebview::page_navigates(const std::string& url) {
  NavigationFilter filter;
  NavigationListener navigated;
  {
    std::lock_guard l(mutex_);
    filter = settings_.on_navigation;
    navigated = settings_.on_navigated;
  }
  // An empty filter lets every URL through. A refused URL leaves url_ unchanged and the listener
  // uncalled.
  bool allowed = !filter || filter(url);
  if (!allowed) return false;
  {
    std::lock_guard l(mutex_);
    url_ = url;
  }
  if (navigated) navigated(url);
  return true;
}

LogicalPosition HeadlessWebview::position() const { std::lock_guard l(mutex_); return settings_.position; }
LogicalSize HeadlessWebview::size() const { std::lock_guard l(mutex_); return settings_.size; }
bool HeadlessWebview::visible() const { std::lock_guard l(mutex_); return visible_; }
bool HeadlessWebview::closed() const { std::lock_guard l(mutex_); return closed_; }
std::vector<std::string> HeadlessWebview::actions() const { std::lock_guard l(mutex_); return actions_; }
bool HeadlessWebview::ephemeral() const { std::lock_guard l(mutex_); return settings_.ephemeral_data; }

}  // namespace pellum::desktop::headless
