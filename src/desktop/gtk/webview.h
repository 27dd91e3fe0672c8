// One WebKit web view as this layer keeps it: its labels (the caller identity of the command
// channel), its scripts and channel, its navigation filter and the events its page listens to.
// `ChildWebview` is the handle of a web view placed over a window's own, at exactly the rectangle
// last asked for.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

class GtkApp;

struct WebviewHost {
  GtkApp* app = nullptr;
  std::string label;
  std::string window_label;
  WebKitWebView* view = nullptr;  // null once the widget is destroyed
  NavigationFilter filter;
  NavigationListener navigated;
  std::string announced;  // the last address given to `navigated`
  // Listener ids by event name, registered by the current document only.
  std::map<std::string, std::set<std::int64_t>> listeners;

  bool listens(const std::string& event) const;
  std::string uri() const;
};

// What a web view is made to show. Shell pages get the application's scripts and its command
// channel; a web view for outside pages gets neither, and belongs in a web context whose
// processes never load the page channel module (GtkApp::outside_context, or one of its own).
enum class Pages { Shell, Outside };

// Builds a web view, registered with the app until its widget is destroyed. Given a related
// view, it shares that view's context and web process (one process for the application's own
// pages) instead of starting one of its own.
std::shared_ptr<WebviewHost> make_webview(GtkApp& app, WebKitWebContext* context,
                                          std::string label, std::string window_label,
                                          NavigationFilter filter, Pages pages,
                                          WebKitWebView* related = nullptr,
                                          NavigationListener navigated = {});

Result eval_script(WebviewHost& host, const std::string& script);

class ChildWebview final : public Webview {
 public:
  ChildWebview(std::shared_ptr<WebviewHost> host, GtkWidget* overlay, WebKitWebContext* context);
  ~ChildWebview() override;

  std::string label() const override;
  std::string url() const override;
  Result navigate(const std::string& url) override;
  Result eval(const std::string& script) override;
  Result set_position(LogicalPosition position) override;
  Result set_size(LogicalSize size) override;
  Result show() override;
  Result hide() override;
  Result close() override;
  Result go_back() override;
  Result go_forward() override;
  Result reload() override;

  bool alive() const { return host_->view != nullptr; }
  WebviewHost& host() { return *host_; }
  // Where the window's overlay puts the web view, in the overlay's units.
  const GdkRectangle& placement() const { return placement_; }

 private:
  Result require_alive() const;

  std::shared_ptr<WebviewHost> host_;
  GdkRectangle placement_{0, 0, 1, 1};
  WebKitWebContext* context_;  // owned: each child may have a data store of its own
};

}  // namespace pellum::desktop::gtk
