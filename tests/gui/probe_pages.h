// Windows and pages for in-process tests of the GTK layer: app windows that load one served
// page, polling a page's script until it gives the expected value, and commands called from it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_context/global_scripts.h"
#include "desktop/desktop.h"
#include "desktop/gtk/probe.h"

namespace pellum::test {

// A 400 x 300 window titled with its label, loading the app page "index.html".
inline desktop::WindowSettings app_window(const std::string& label) {
  desktop::WindowSettings w;
  w.label = label;
  w.title = label;
  w.url = desktop::PageUrl{desktop::PageUrl::Kind::App, "index.html"};
  w.inner_size = {400, 300};
  return w;
}

// The application's identity and scripts with `page` as the only asset, "/index.html", served
// under `policy` (none when empty).
inline desktop::AppConfig page_config(std::vector<desktop::WindowSettings> windows, std::string page,
                                      std::string policy = "") {
  desktop::AppConfig config;
  config.identifier = "app.vardin.desktop";
  config.product_name = "Pellum";
  config.version = "0.1.0";
  config.windows = std::move(windows);
  config.init_scripts = app_context::global_scripts();
  config.assets = [page = std::move(page), policy = std::move(policy)](
                      std::string_view path) -> std::optional<desktop::AssetResponse> {
    if (path != "/index.html") return std::nullopt;
    return desktop::AssetResponse{page, "text/html", policy};
  };
  return config;
}

// Runs `body` in the page (of a window or child web view) until it returns `expected`, or the
// deadline passes.
bool page_reaches(auto& view, const std::string& body, const desktop::Json& expected,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // A script sent while the page is being replaced may never be answered: ask again soon.
    auto value = desktop::gtk::probe::run_js(view, body, std::chrono::seconds(2));
    if (value && *value == expected) return true;
  }
  return false;
}

// The value `body` gives, run as an async function in the window's page; when the probe itself
// fails, {"probe_failed": its text}.
inline desktop::Json js(desktop::Window& window, const std::string& body) {
  auto result = desktop::gtk::probe::run_js(window, body);
  return result ? *result : desktop::Json{{"probe_failed", result.error()}};
}

// The page's call through its interface (an expression giving a Promise): {"ok": value} or
// {"err": the rejection as text}.
inline desktop::Json page_call(desktop::Window& window, const std::string& expression) {
  return js(window, "try { return {ok: await " + expression + "}; } catch (e) { return {err: String(e)}; }");
}

// Calls a command from the window's page; {"ok": value} or {"err": the rejection}.
inline desktop::Json invoke_from(desktop::Window& window, const std::string& command,
                                 const desktop::Json& args = desktop::Json::object()) {
  auto result = desktop::gtk::probe::run_js(
      window, "try { return {ok: await window.__PELLUM__.core.invoke(" + desktop::Json(command).dump() +
                  ", " + args.dump() + ")}; } catch (e) { return {err: e}; }");
  return result ? *result : desktop::Json{{"probe_failed", result.error()}};
}

}  // namespace pellum::test
