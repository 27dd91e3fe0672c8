// The browser pane on the GTK layer: the main page opens it on a loopback web page through the
// command channel, hears where it goes, and the pane refuses to leave for a non-web scheme.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "desktop/gtk/gtk_app.h"
#include "desktop/gtk/probe.h"
#include "fixtures/http_server.h"
#include "probe_pages.h"
#include "shell/dispatcher.h"

namespace pellum::desktop {
namespace {

using namespace std::chrono_literals;
namespace probe = gtk::probe;
using test::invoke_from;
using test::page_reaches;

const std::string MAIN_PAGE = "<!doctype html><html><body>main</body></html>";

TEST(BrowserPaneGui, PaneLoadsALoopbackPageAndRefusesANonWebScheme) {
  test::HttpServer server;
  auto html = [](std::string body) {
    test::HttpResponse r;
    r.headers = {{"Content-Type", "text/html"}};
    r.body = "<!doctype html><html><body>" + body + "</body></html>";
    return r;
  };
  server.route("GET", "/first", html("<p id=t>first</p>"));
  server.route("GET", "/second", html("<p id=t>second</p>"));

  WindowSettings main_window;
  main_window.label = "main";
  main_window.url = PageUrl{PageUrl::Kind::App, "index.html"};
  main_window.inner_size = {900, 700};
  AppConfig config = test::page_config({main_window}, MAIN_PAGE);

  Json opened, heard;
  std::string pane_url_after;
  Handlers handlers;
  handlers.invoke = [](App& app, Invocation& call) { return invoke_handler(app, call); };
  handlers.capability = [](const std::string&, const Caller& caller) {
    return caller.local && caller.window_label == "main" && caller.webview_label == "main";
  };
  handlers.run_event = [&](App& app, RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    auto main = app.window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(page_reaches(*main, "return document.readyState === 'complete' && typeof window.__PELLUM__ === 'object';", true));
    ASSERT_TRUE(page_reaches(*main,
                             "window.heard = []; await window.__PELLUM__.event.listen('browser-pane-url', "
                             "e => window.heard.push(e.payload)); return true;",
                             true));
    std::string typed = "127.0.0.1:" + std::to_string(server.port()) + "/first";
    opened = invoke_from(*main, "browser_pane_open",
                         {{"url", typed}, {"bounds", {{"x", 20}, {"y", 40}, {"width", 300}, {"height", 200}}}});
    auto pane = main->child_webview("vardin-browser-pane");
    ASSERT_TRUE(pane);
    ASSERT_TRUE(page_reaches(*pane, "return document.getElementById('t') && document.getElementById('t').textContent;", "first"));
    EXPECT_TRUE(page_reaches(*pane, "return [window.innerWidth, window.innerHeight];", Json::array({300, 200})));

    // The data: address is asked for first (its navigation is scheduled before the later timer
    // fires), then a web link is followed: the front end hears only of the web pages.
    ASSERT_TRUE(probe::run_js(*pane, "window.stayed = true; location.href = 'data:text/html,<p id=t>refused</p>'; return true;"));
    ASSERT_TRUE(probe::run_js(*pane, "setTimeout(() => { const a = document.createElement('a'); a.href = '/second'; "
                                     "document.body.appendChild(a); a.click(); }, 0); return window.stayed === true;"));
    ASSERT_TRUE(page_reaches(*pane, "return document.getElementById('t') && document.getElementById('t').textContent;", "second"));
    ASSERT_TRUE(page_reaches(*main, "return window.heard.length;", 2));
    heard = *probe::run_js(*main, "return window.heard;");
    pane_url_after = pane->url();
    EXPECT_TRUE(invoke_from(*main, "browser_pane_close", Json::object()).contains("ok"));
    EXPECT_TRUE(probe::iterate_until([&] { return !main->child_webview("vardin-browser-pane"); }));
    app.exit(0);
  };
  gtk::run(std::move(config), std::move(handlers));

  std::string base = server.base_url();
  EXPECT_EQ(opened, (Json{{"ok", base + "/first"}}));
  EXPECT_EQ(heard, Json::array({base + "/first", base + "/second"}));
  EXPECT_EQ(pane_url_after, base + "/second");
}

}  // namespace
}  // namespace pellum::desktop
