// A child web view as the headless layer keeps it; a test can ask it to navigate as a page would.
#pragma once

#include <mutex>

#include "desktop/desktop.h"

namespace pellum::desktop::headless {

class HeadlessWebview : public Webview {
 public:
  explicit HeadlessWebview(WebviewSettings settings);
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

  // A navigation started by the page: true when the filter lets it through (the URL changes).
  bool page_navigates(const std::string& url);

  LogicalPosition position() const;
  LogicalSize size() const;
  bool visible() const;
  bool closed() const;
  std::vector<std::string> actions() const;  // "back", "forward", "reload", "eval:..."
  bool ephemeral() const;

 private:
  mutable std::mutex mutex_;
  WebviewSettings settings_;
  std::string url_;
  bool visible_ = true;
  bool closed_ = false;
  std::vector<std::string> actions_;
};

}  // namespace pellum::desktop::headless
