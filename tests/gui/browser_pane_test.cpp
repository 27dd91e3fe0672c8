// The browser pane on the GTK layer: the main page opens it on a loopback web page through the
// command channel, hears where it goes (never where a frame inside its page goes), and the pane
// refuses to leave for a non-web scheme.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/gtk/gtk_app.h"
#include "desktop/gtk/probe.h"
#include "fixtures/http_server.h"
#include "fixtures/process.h"
#include "probe_pages.h"
#include "shell/dispatcher.h"

namespace pellum::desktop {
namespace {

using namespace std::chrono_literals;
namespace probe = gtk::probe;
using test::invoke_from;
using test::page_reaches;

const std::string MAIN_PAGE = "<!doctype html><html><body>main</body></html>";
const std::string PANE_PAGE = "<!doctype html><html><body style='margin:0;background:#ff00ff'></body></html>";

// Runs `steps` with the main window (client area `size`, 600 x 400 unless given) showing
// MAIN_PAGE and a loopback server whose "/pane" is a page in the pane's colour.
void with_main_window(test::HttpServer& server, const std::function<void(App&, Window&)>& steps,
                      LogicalSize size = {600, 400}) {
  test::HttpResponse pane;
  pane.headers = {{"Content-Type", "text/html"}};
  pane.body = PANE_PAGE;
  server.route("GET", "/pane", pane);
  WindowSettings main_window;
  main_window.label = "main";
  main_window.url = PageUrl{PageUrl::Kind::App, "index.html"};
  main_window.inner_size = size;
  AppConfig config = test::page_config({main_window}, MAIN_PAGE);
  Handlers handlers;
  handlers.invoke = [](App& app, Invocation& call) { return invoke_handler(app, call); };
  handlers.capability = [](const std::string&, const Caller& caller) {
    return caller.local && caller.window_label == "main" && caller.webview_label == "main";
  };
  handlers.run_event = [&](App& app, RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    auto main = app.window("main");
    if (!main) ADD_FAILURE() << "no main window";
    else if (!page_reaches(*main, "return document.readyState === 'complete' && typeof window.__PELLUM__ === 'object';", true))
      ADD_FAILURE() << "the main page did not load";
    else steps(app, *main);
    app.exit(0);
  };
  gtk::run(std::move(config), std::move(handlers));
}

TEST(BrowserPaneGui, PaneLoadsALoopbackPageAnnouncesOnlyItsOwnAddressesAndRefusesANonWebScheme) {
  test::HttpServer server;
  auto html = [](std::string body) {
    test::HttpResponse r;
    r.headers = {{"Content-Type", "text/html"}};
    r.body = "<!doctype html><html><body>" + body + "</body></html>";
    return r;
  };
  server.route("GET", "/first", html("<p id=t>first</p>"));
  server.route("GET", "/second", html("<p id=t>second</p>"));
  server.route("GET", "/withframe", html("<p id=t>outer</p><iframe src='/inner'></iframe>"));
  server.route("GET", "/inner", html("<p id=t>inner</p><a id=next href='/inner2'>next</a>"));
  server.route("GET", "/inner2", html("<p id=t>inner2</p>"));

  Json opened, heard;
  std::string pane_url_after;
  with_main_window(server, [&](App&, Window& main) {
    ASSERT_TRUE(page_reaches(main,
                             "window.heard = []; await window.__PELLUM__.event.listen('browser-pane-url', "
                             "e => window.heard.push(e.payload)); return true;",
                             true));
    std::string typed = "127.0.0.1:" + std::to_string(server.port()) + "/first";
    opened = invoke_from(main, "browser_pane_open",
                         {{"url", typed}, {"bounds", {{"x", 20}, {"y", 40}, {"width", 300}, {"height", 200}}}});
    auto pane = main.child_webview("vardin-browser-pane");
    ASSERT_TRUE(pane);
    ASSERT_TRUE(page_reaches(*pane, "return document.getElementById('t') && document.getElementById('t').textContent;", "first"));
    EXPECT_TRUE(page_reaches(*pane, "return [window.innerWidth, window.innerHeight];", Json::array({300, 200})));

    // The data: address is asked for first (its navigation is scheduled before the later timer
    // fires), then a web link is followed: the front end hears only of the web pages.
    ASSERT_TRUE(probe::run_js(*pane, "window.stayed = true; location.href = 'data:text/html,<p id=t>refused</p>'; return true;"));
    ASSERT_TRUE(probe::run_js(*pane, "setTimeout(() => { const a = document.createElement('a'); a.href = '/second'; "
                                     "document.body.appendChild(a); a.click(); }, 0); return window.stayed === true;"));
    ASSERT_TRUE(page_reaches(*pane, "return document.getElementById('t') && document.getElementById('t').textContent;", "second"));
    ASSERT_TRUE(page_reaches(main, "return window.heard.length;", 2));

    // A page with a frame: the frame loads and then follows a link of its own, and the front
    // end hears of the page's address only.
    const std::string frame_text =
        "const f = document.querySelector('iframe'); const t = f && f.contentDocument && "
        "f.contentDocument.getElementById('t'); return t ? t.textContent : null;";
    EXPECT_TRUE(invoke_from(main, "browser_pane_navigate", {{"url", server.base_url() + "/withframe"}}).contains("ok"));
    ASSERT_TRUE(page_reaches(*pane, frame_text, "inner"));
    ASSERT_TRUE(probe::run_js(*pane, "document.querySelector('iframe').contentDocument.getElementById('next').click(); return true;"));
    ASSERT_TRUE(page_reaches(*pane, frame_text, "inner2"));
    ASSERT_TRUE(page_reaches(main, "return window.heard.length;", 3));
    heard = *probe::run_js(main, "return window.heard;");
    pane_url_after = pane->url();
    EXPECT_TRUE(invoke_from(main, "browser_pane_close", Json::object()).contains("ok"));
    EXPECT_TRUE(probe::iterate_until([&] { return !main.child_webview("vardin-browser-pane"); }));
  }, {900, 700});

  std::string base = server.base_url();
  EXPECT_EQ(opened, (Json{{"ok", base + "/first"}}));
  EXPECT_EQ(heard, Json::array({base + "/first", base + "/second", base + "/withframe"}));
  EXPECT_EQ(pane_url_after, base + "/withframe");
}

// ---- where the pane is and how large, as its page and the screen show it ------------------------

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << b.width << "x" << b.height << "+" << b.x << "+" << b.y;
}

const std::uint32_t PANE_COLOUR = 0xff00ff;

// The part of the window's client area that shows the pane's colour; empty when none does.
Box pane_on_screen(const probe::Pixels& pixels) {
  int left = pixels.width, top = pixels.height, right = -1, bottom = -1;
  for (int y = 0; y < pixels.height; ++y)
    for (int x = 0; x < pixels.width; ++x)
      if (pixels.rgb[static_cast<size_t>(y) * pixels.width + x] == PANE_COLOUR)
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
  if (right < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

// The part of a rectangle inside a client area of the given size.
Box visible_part(Box r, int width, int height) {
  int left = std::max(r.x, 0), top = std::max(r.y, 0);
  int right = std::min<long long>(static_cast<long long>(r.x) + r.width, width);
  int bottom = std::min<long long>(static_cast<long long>(r.y) + r.height, height);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

struct Placement {
  std::string name;
  Json bounds;   // as the page sends them
  Box placed;    // the rectangle the pane takes, in the client area's units
};


// The pane's page reports the size and the screen shows the pane's colour over exactly the
// visible part of the rectangle.
void expect_pane_at(Window& main, Webview& pane, const Box& placed, const std::string& name) {
  EXPECT_TRUE(page_reaches(pane, "return [window.innerWidth, window.innerHeight];",
                           Json::array({placed.width, placed.height}), 30s))
      << name << ": the page reports " << probe::run_js(pane, "return [innerWidth, innerHeight];").value_or(Json("no answer")).dump();
  Box expected, seen;
  bool shown = probe::poll_until([&] {
    auto pixels = probe::window_pixels(main);
    if (!pixels) return false;
    expected = visible_part(placed, pixels->width, pixels->height);
    seen = pane_on_screen(*pixels);
    return seen == expected;
  }, 30s);
  EXPECT_TRUE(shown) << name << ": on screen " << seen << ", expected " << expected;
}

Json bounds_of(const Box& b) { return Json::array({b.x, b.y, b.width, b.height}); }

// Opens the pane on the server's "/pane" at `bounds`; null, with the failure told, when it
// does not open.
std::shared_ptr<Webview> open_pane(test::HttpServer& server, Window& main, const Json& bounds) {
  Json opened = invoke_from(main, "browser_pane_open", {{"url", server.base_url() + "/pane"}, {"bounds", bounds}});
  if (!opened.contains("ok")) {
    ADD_FAILURE() << "the pane did not open: " << opened;
    return nullptr;
  }
  return main.child_webview("vardin-browser-pane");
}

// Places the pane as the front end does: the command answers null.
void place_pane(Window& main, const Json& bounds, const std::string& name) {
  EXPECT_EQ(invoke_from(main, "browser_pane_bounds", {{"bounds", bounds}}), (Json{{"ok", nullptr}})) << name;
}

TEST(BrowserPaneGui, PaneTakesExactlyTheRectangleAskedForWhereverItLies) {
  const std::vector<Placement> placements{
      {"first", {{"x", 20}, {"y", 40}, {"width", 300}, {"height", 200}}, {20, 40, 300, 200}},
      {"grown", {{"x", 10}, {"y", 10}, {"width", 500}, {"height", 350}}, {10, 10, 500, 350}},
      {"shrunk", {{"x", 30}, {"y", 50}, {"width", 120}, {"height", 80}}, {30, 50, 120, 80}},
      {"one by one", Json::array({100, 100, 1, 1}), {100, 100, 1, 1}},
      {"no width, negative height", Json::array({100, 100, 0, -5}), {100, 100, 1, 1}},
      {"fractions", Json::array({10.4, 20.6, 99.5, 50.2}), {10, 21, 100, 50}},
      {"partly off the left", Json::array({-100, 50, 300, 200}), {-100, 50, 300, 200}},
      {"partly off the right", Json::array({450, 50, 300, 200}), {450, 50, 300, 200}},
      {"partly off every side", Json::array({-50, -50, 700, 500}), {-50, -50, 700, 500}},
      {"a little off the top", Json::array({50, -30, 300, 200}), {50, -30, 300, 200}},
      {"half off the top", Json::array({50, -100, 300, 200}), {50, -100, 300, 200}},
      {"half off the bottom", Json::array({50, 300, 300, 200}), {50, 300, 300, 200}},
      {"mostly off the bottom", Json::array({50, 380, 300, 200}), {50, 380, 300, 200}},
      {"off the top and the right", Json::array({400, -150, 300, 200}), {400, -150, 300, 200}},
      {"far off the top, past the window's height", Json::array({0, -7700, 600, 8000}), {0, -7700, 600, 8000}},
      {"far larger than the window", Json::array({0, 0, 8000, 8000}), {0, 0, 8000, 8000}},
      {"the longest side, past every edge", Json::array({-100, -100, 8192, 8192}), {-100, -100, 8192, 8192}},
      {"wholly off the right, beyond GTK's margins", Json::array({40000, 50, 300, 200}), {40000, 50, 300, 200}},
      {"wholly off the left", Json::array({-400, 50, 300, 200}), {-400, 50, 300, 200}},
      {"wholly off the top", Json::array({50, -300, 300, 200}), {50, -300, 300, 200}},
      {"wholly off the bottom", Json::array({50, 400, 300, 200}), {50, 400, 300, 200}},
      {"negative huge offsets", Json::array({-3e9, -3e9, 300, 200}), {-1000000, -1000000, 300, 200}},
      {"huge offsets", Json::array({5e9, 5e9, 300, 200}), {1000000, 1000000, 300, 200}},
      {"back to a small one", Json::array({20, 40, 300, 200}), {20, 40, 300, 200}},
  };
  test::HttpServer server;
  with_main_window(server, [&](App&, Window& main) {
    auto pane = open_pane(server, main, placements[0].bounds);
    ASSERT_TRUE(pane);
    for (const auto& p : placements) {
      place_pane(main, p.bounds, p.name);
      expect_pane_at(main, *pane, p.placed, p.name);
    }

    // Two placements in one go, with no frame drawn between them: the later one holds.
    Json both = probe::run_js(main,
        "await window.__PELLUM__.core.invoke('browser_pane_bounds', {bounds: [0, 0, 50, 50]});"
        "await window.__PELLUM__.core.invoke('browser_pane_bounds', {bounds: [200, 100, 150, 120]});"
        "return true;").value_or(Json("no answer"));
    EXPECT_EQ(both, true);
    expect_pane_at(main, *pane, {200, 100, 150, 120}, "the later of two");

    // The page's NaN and infinities arrive as null: refused, and the pane stays where it was.
    Json refused = probe::run_js(main,
        "try { await window.__PELLUM__.core.invoke('browser_pane_bounds', "
        "{bounds: {x: NaN, y: 0, width: Infinity, height: -Infinity}}); return 'accepted'; }"
        " catch (e) { return e; }").value_or(Json("no answer"));
    EXPECT_EQ(refused, "invalid args `bounds` for command `browser_pane_bounds`: invalid type: null, expected f64");
    expect_pane_at(main, *pane, {200, 100, 150, 120}, "after NaN and infinities");

    // A size no surface can have is held at the longest side the layer gives a view, and the
    // pane still takes the placements after it.
    place_pane(main, Json::array({0, 0, 1e6, 1e6}), "a million on each side");
    expect_pane_at(main, *pane, {0, 0, 8192, 8192}, "a million on each side");
    place_pane(main, Json::array({20, 40, 300, 200}), "after a million on each side");
    expect_pane_at(main, *pane, {20, 40, 300, 200}, "after a million on each side");
  });
}

TEST(BrowserPaneGui, PaneKeepsItsRectangleWhileTheWindowIsResized) {
  test::HttpServer server;
  with_main_window(server, [&](App&, Window& main) {
    auto pane = open_pane(server, main, Json::array({20, 40, 300, 200}));
    ASSERT_TRUE(pane);
    expect_pane_at(main, *pane, {20, 40, 300, 200}, "before the resize");
    struct Size { int width, height; };
    // The second rectangle lies inside the larger windows and past the right and bottom edges of
    // the smaller one.
    for (Box placed : {Box{20, 40, 300, 200}, Box{100, 150, 400, 200}}) {
      place_pane(main, bounds_of(placed), "the resize test's rectangle");
      for (Size size : {Size{800, 600}, Size{400, 300}, Size{600, 400}}) {
        probe::resize_window(main, size.width, size.height);
        ASSERT_TRUE(probe::poll_until([&] {
          auto pixels = probe::window_pixels(main);
          return pixels && pixels->width == size.width && pixels->height == size.height;
        }, 10s)) << size.width << "x" << size.height;
        // Neither moved nor stretched: the pane keeps the front end's rectangle.
        std::ostringstream name;
        name << placed << " in " << size.width << "x" << size.height;
        expect_pane_at(main, *pane, placed, name.str());
      }
    }
  });
}

bool same_tree(const probe::WindowTree& a, const probe::WindowTree& b) {
  return a.gdk_windows == b.gdk_windows && a.x_windows == b.x_windows;
}

std::string tree_text(const probe::WindowTree& t) {
  return std::to_string(t.gdk_windows) + " GDK windows, " + std::to_string(t.x_windows) + " X windows";
}

// Opened and closed over and over, the pane leaves nothing of itself in the main window or on the
// display: each close takes away the windows its widget made, whether its page was shown, still
// loading or hidden when it went.
TEST(BrowserPaneGui, AClosedPaneLeavesNoWindowOfItsOwnBehind) {
  struct Close {
    std::string name;
    std::string path;
    bool hidden;
  };
  const std::vector<Close> closes{
      {"shown", "/pane", false},
      {"still loading", "/stalled", false},
      {"hidden", "/pane", true},
      {"shown again", "/pane", false},
  };
  test::HttpServer server;
  test::HttpResponse stalled;
  stalled.mode = test::HttpResponse::Mode::never_answer;
  server.route("GET", "/stalled", stalled);
  with_main_window(server, [&](App&, Window& main) {
    auto before = probe::window_tree(main);
    ASSERT_TRUE(before) << before.error();
    for (const auto& c : closes) {
      Json opened = invoke_from(main, "browser_pane_open",
                                {{"url", server.base_url() + c.path}, {"bounds", Json::array({20, 40, 300, 200})}});
      ASSERT_TRUE(opened.contains("ok")) << c.name << ": " << opened;
      auto pane = main.child_webview("vardin-browser-pane");
      ASSERT_TRUE(pane) << c.name;
      if (c.path == "/pane") {
        EXPECT_TRUE(page_reaches(*pane, "return document.readyState;", Json("complete"), 30s)) << c.name;
      }
      // The count sees the pane's own windows, or it would prove nothing once they were gone.
      EXPECT_TRUE(probe::iterate_until([&] {
        auto now = probe::window_tree(main);
        return now && now->gdk_windows > before->gdk_windows;
      }, 10s)) << c.name << ": the open pane shows no window of its own";
      if (c.hidden) {
        EXPECT_EQ(invoke_from(main, "browser_pane_visible", {{"visible", false}}), (Json{{"ok", nullptr}})) << c.name;
      }
      pane.reset();
      ASSERT_EQ(invoke_from(main, "browser_pane_close", Json::object()), (Json{{"ok", nullptr}})) << c.name;
      std::optional<probe::WindowTree> after;
      EXPECT_TRUE(probe::iterate_until([&] {
        auto now = probe::window_tree(main);
        if (now) after = *now;
        return now && same_tree(*now, *before);
      }, 10s)) << c.name << ": before the pane " << tree_text(*before) << ", after its close "
               << (after ? tree_text(*after) : "none");
      EXPECT_FALSE(main.child_webview("vardin-browser-pane")) << c.name;
    }
  });
}

// Presses and releases the first mouse button at a point of the window's client area.
void click_at(Window& window, int x, int y) {
  auto geometry = window.geometry();
  ASSERT_TRUE(geometry) << geometry.error();
  const int screen_x = geometry->inner_position.x + x, screen_y = geometry->inner_position.y + y;
  test::Process xdotool({.program = "/usr/bin/xdotool",
                         .arguments = {"mousemove", "--sync", std::to_string(screen_x), std::to_string(screen_y),
                                       "click", "1"}});
  ASSERT_TRUE(probe::iterate_until([&] { return !xdotool.running(); }, 20s));
  EXPECT_EQ(xdotool.wait_exit(1s), 0) << xdotool.output();
}

TEST(BrowserPaneGui, APressOnThePaneReachesItsPageAtThePointUnderThePointer) {
  struct Press {
    std::string name;
    Box placed;
    int x, y;  // in the window's client area
    bool on_pane = true;  // else on the main page beside it
  };
  const std::vector<Press> presses{
      {"inside the window", {20, 40, 300, 200}, 120, 90},
      {"half off the top", {50, -100, 300, 200}, 60, 10},
      {"half off the bottom", {50, 300, 300, 200}, 340, 395},
      {"off the left", {-250, 50, 300, 200}, 5, 60},
      {"far larger than the window, far off the top", {-100, -7000, 8000, 8000}, 300, 200},
      {"back inside, pressed at its last pixel", {20, 40, 300, 200}, 319, 239},
      {"just below it, on the main page", {20, 40, 300, 200}, 100, 240, false},
      {"below a pane off the top", {50, -100, 300, 200}, 100, 150, false},
  };
  test::HttpServer server;
  with_main_window(server, [&](App&, Window& main) {
    auto pane = open_pane(server, main, Json::array({20, 40, 300, 200}));
    ASSERT_TRUE(pane);
    // The listener goes into the pane's own page, not the blank one it starts on.
    ASSERT_TRUE(page_reaches(*pane, "return location.pathname === '/pane' && document.readyState === 'complete';", true));
    const std::string listen =
        "window.pressed = []; addEventListener('mousedown', e => pressed.push([e.clientX, e.clientY])); return true;";
    ASSERT_TRUE(probe::run_js(*pane, listen));
    ASSERT_TRUE(probe::run_js(main, listen));
    for (const auto& p : presses) {
      const Box& r = p.placed;
      place_pane(main, bounds_of(r), p.name);
      expect_pane_at(main, *pane, r, p.name);
      ASSERT_TRUE(probe::run_js(*pane, "pressed = []; return true;"));
      ASSERT_TRUE(probe::run_js(main, "pressed = []; return true;"));
      click_at(main, p.x, p.y);
      // The page that hears the press is awaited; the other has had it by then or never.
      Json heard_at = Json::array({Json::array({p.x, p.y})});
      if (p.on_pane) heard_at = Json::array({Json::array({p.x - r.x, p.y - r.y})});
      bool heard = p.on_pane ? page_reaches(*pane, "return pressed;", heard_at, 10s)
                             : page_reaches(main, "return pressed;", heard_at, 10s);
      EXPECT_TRUE(heard) << p.name << ": the pane heard "
                         << probe::run_js(*pane, "return pressed;").value_or(Json("no answer")).dump()
                         << ", the main page " << probe::run_js(main, "return pressed;").value_or(Json("no answer")).dump();
      auto other = p.on_pane ? probe::run_js(main, "return pressed;") : probe::run_js(*pane, "return pressed;");
      EXPECT_EQ(other.value_or(Json("no answer")), Json::array()) << p.name;
    }
  });
}

}  // namespace
}  // namespace pellum::desktop
