// The browser pane on the headless layer: typed addresses, the navigation policy, the pane's
// rectangle as a record, and the six commands driving the recorded child web view.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "browser_pane/bounds.h"
#include "browser_pane/navigation_policy.h"
#include "browser_pane/pane_url.h"
#include "desktop/headless/headless_app.h"
#include "desktop/headless/headless_webview.h"
#include "shell/dispatcher.h"

namespace pellum::browser_pane {
namespace {

using desktop::headless::Answer;
using desktop::headless::HeadlessApp;
using desktop::headless::HeadlessWebview;
using namespace std::chrono_literals;

// The code under test lowercases the scheme, as the "JAVASCRIPT" and "File" cases show.
std::string scheme_refused(const std::string& scheme) {
  return "The " + scheme + ": scheme is not allowed in the browser pane";
}

// ---- typed addresses ---------------------------------------------------------------------------

struct Typed {
  std::string text;
  // Either the normalised URL or the exact message the user sees.
  std::expected<std::string, std::string> result;
};

// Used by gtest to name a failing parameter by its quoted input.
void PrintTo(const Typed& t, std::ostream* os) { *os << '"' << t.text << '"'; }

class TypedAddress : public testing::TestWithParam<Typed> {};

TEST_P(TypedAddress, BecomesAnHttpUrlOrTheUsersMessage) {
  EXPECT_EQ(normalize_pane_url(GetParam().text), GetParam().result);
}

// These cases show the rules: surrounding tabs, newlines and ideographic spaces are trimmed, a
// space in the path becomes %20, port 443 is dropped for https, hosts are lowercased and a path of
// "/" is added. Ports above 65535 and the bare "mailto:someone" are reported as an invalid port
// number.
INSTANTIATE_TEST_SUITE_P(
    BrowserPane, TypedAddress,
    testing::Values(
        // Bare words and host-like text get https.
        Typed{"  example.com  ", "https://example.com/"}, Typed{"example", "https://example/"},
        Typed{"\t\u3000news.example/a b?q=1\n", "https://news.example/a%20b?q=1"},
        Typed{"example.com:8443/x", "https://example.com:8443/x"},
        Typed{"example.com:443", "https://example.com/"},
        // Local servers get http, on exact bytes only.
        Typed{"localhost:3000", "http://localhost:3000/"},
        Typed{"localhost:5173/app", "http://localhost:5173/app"},
        Typed{"127.0.0.1:8080", "http://127.0.0.1:8080/"}, Typed{"[::1]:3000", "http://[::1]:3000/"},
        Typed{"LOCALHOST:5173", "https://localhost:5173/"},
        Typed{"localhostile.example", "http://localhostile.example/"},
        // IPv6 elsewhere is remote.
        Typed{"[2001:DB8::1]:8080/p", "https://[2001:db8::1]:8080/p"},
        // Text with a scheme of its own is taken as typed.
        Typed{"HTTP://Example.COM", "http://example.com/"},
        Typed{"https://example.com/#top", "https://example.com/#top"},
        Typed{"ftp://host", std::unexpected(scheme_refused("ftp"))},
        Typed{"ws://host/socket", std::unexpected(scheme_refused("ws"))},
        Typed{"JAVASCRIPT:alert(1)", std::unexpected(scheme_refused("javascript"))},
        Typed{"about:blank", std::unexpected(scheme_refused("about"))},
        Typed{"data:text/html,<b>x</b>", std::unexpected(scheme_refused("data"))},
        Typed{"File:/etc/passwd", std::unexpected(scheme_refused("file"))},
        Typed{"blob:https://example.com/1", std::unexpected(scheme_refused("blob"))},
        Typed{"pellum://localhost/index.html", std::unexpected(scheme_refused("pellum"))},
        // What the parser refuses, with its reason.
        Typed{"mailto:someone", std::unexpected(std::string("Invalid address: invalid port number"))},
        Typed{"example.com:99999", std::unexpected(std::string("Invalid address: invalid port number"))},
        Typed{"http://", std::unexpected(std::string("Invalid address: empty host"))},
        Typed{"https://:80/", std::unexpected(std::string("Invalid address: empty host"))},
        Typed{"[::1", std::unexpected(std::string("Invalid address: invalid IPv6 address"))},
        Typed{"exa mple.com", std::unexpected(std::string("Invalid address: invalid domain character"))},
        // Nothing typed.
        Typed{"", std::unexpected(std::string("Empty address"))},
        Typed{" \t \t ", std::unexpected(std::string("Empty address"))}));

// ---- the pane's rectangle ---------------------------------------------------------------------

TEST(PaneBounds, ObjectAndArrayFormsGiveTheSameRectangle) {
  // The object form in any key order with unknown keys ignored, and the array form in x, y, width,
  // height order, written as integers, decimals or exponents, all give one rectangle.
  for (std::string text : {R"({"height": 600, "width": 800, "y": 56, "x": 0, "other": "ignored"})",
                           R"( [0, 56, 800, 600] )", R"([0.0, 56.0, 8e2, 600])"}) {
    auto bounds = read_bounds(text);
    ASSERT_TRUE(bounds) << text << ": " << bounds.error();
    EXPECT_EQ(bounds->x, 0) << text;
    EXPECT_EQ(bounds->y, 56) << text;
    EXPECT_EQ(bounds->width, 800) << text;
    EXPECT_EQ(bounds->height, 600) << text;
  }
  // read_bounds keeps fractional, zero and negative values as given; the size limits are applied
  // only when a command places the pane, as the tests below show.
  auto fractional = read_bounds(R"({"x": -1.5, "y": 2.25, "width": 0, "height": -5})");
  ASSERT_TRUE(fractional);
  EXPECT_EQ(fractional->x, -1.5);
  EXPECT_EQ(fractional->height, -5);
}

TEST(PaneBounds, MalformedRecordsAreRefusedWithTheDecodersReason) {
  struct Case { std::string text; std::string error; };
  for (const auto& c : std::vector<Case>{
           {R"({"x": 0, "y": 56, "width": 800})", "missing field `height`"},
           {R"({"x": 0, "x": 1, "y": 56, "width": 800, "height": 600})", "duplicate field `x`"},
           {R"([0, 56, 800])", "invalid length 3, expected struct Bounds with 4 elements"},
           {R"([0, 56, 800, 600, 1])", "invalid length 5, expected struct Bounds with 4 elements"},
           {R"("0,56,800,600")", "invalid type: string \"0,56,800,600\", expected struct Bounds"},
           {R"(null)", "invalid type: null, expected struct Bounds"},
           {R"({"x": "0", "y": 56, "width": 800, "height": 600})", "invalid type: string \"0\", expected f64"},
           {R"([0, 56, null, 600])", "invalid type: null, expected f64"},
       }) {
    auto bounds = read_bounds(c.text);
    ASSERT_FALSE(bounds) << c.text;
    EXPECT_EQ(bounds.error(), c.error) << c.text;
  }
  // Text after a complete array is refused too; only the failure is checked here, not its message.
  EXPECT_FALSE(read_bounds(R"([0, 56, 800, 600] x)"));
}

// ---- commands on the recorded child web view ----------------------------------------------------

class PaneOnHeadless : public testing::Test {
 protected:
  // Each test starts with a single main window; a test needing other windows resets app_ and calls
  // start again.
  void SetUp() override { start({"main"}); }

  // Each label gets a 1200x800 window, and each invoke is passed to invoke_handler, so commands
  // reach the browser pane through the dispatcher. The debug-line test relies on this size.
  void start(std::vector<std::string> windows) {
    desktop::AppConfig config;
    config.identifier = "app.vardin.desktop";
    for (const auto& label : windows) {
      desktop::WindowSettings w;
      w.label = label;
      w.inner_size = {1200, 800};
      config.windows.push_back(w);
    }
    desktop::Handlers handlers;
    handlers.invoke = [](desktop::App& app, desktop::Invocation& call) { return invoke_handler(app, call); };
    app_ = std::make_unique<HeadlessApp>(std::move(config), std::move(handlers));
    ASSERT_TRUE(app_->start());
  }

  // Waits up to ten seconds; on a timeout the expectation fails, but get() still blocks until the
  // answer arrives.
  Answer call(const std::string& name, desktop::Json args = desktop::Json::object()) {
    auto future = app_->invoke(name, std::move(args));
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << name;
    return future.get();
  }

  // Null when there is no main window or no pane; the static cast relies on the headless layer
  // giving a HeadlessWebview as the child.
  std::shared_ptr<HeadlessWebview> pane() {
    auto main = app_->window("main");
    if (!main) return nullptr;
    return std::static_pointer_cast<HeadlessWebview>(main->child_webview("vardin-browser-pane"));
  }

  // Payloads in the order they were emitted; tests compare the count before and after a step to
  // see whether one was added.
  std::vector<desktop::Json> pane_urls() const {
    std::vector<desktop::Json> urls;
    for (const auto& e : app_->emitted())
      if (e.event == "browser-pane-url") urls.push_back(e.payload);
    return urls;
  }

  static desktop::Json rect(double x, double y, double w, double h) {
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
  }

  std::unique_ptr<HeadlessApp> app_;
};

TEST_F(PaneOnHeadless, OpenPlacesAPrivatePaneWithTheNavigationPolicyInLogicalUnits) {
  // The pane is closed at the end of each round, so the array form also opens a fresh pane.
  for (desktop::Json bounds : {rect(0, 56, 800, 600), desktop::Json::array({0, 56, 800, 600})}) {
    Answer opened = call("browser_pane_open", {{"url", "example.com"}, {"bounds", bounds}});
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.value, "https://example.com/");
    auto p = pane();
    ASSERT_TRUE(p) << bounds;
    EXPECT_EQ(p->url(), "https://example.com/");
    EXPECT_EQ(p->position().x, 0);
    EXPECT_EQ(p->position().y, 56);
    EXPECT_EQ(p->size().width, 800);
    EXPECT_EQ(p->size().height, 600);
    // The pane is opened as ephemeral and shown.
    EXPECT_TRUE(p->ephemeral());
    EXPECT_TRUE(p->visible());
    // The filter installed is the pane's policy: a link to a web page is followed and told.
    EXPECT_TRUE(p->page_navigates("https://example.org/next"));
    EXPECT_EQ(pane_urls().back(), "https://example.org/next");
    ASSERT_TRUE(call("browser_pane_close").ok);
    EXPECT_FALSE(pane());
  }
}

TEST_F(PaneOnHeadless, CommandsDriveTheOpenPane) {
  ASSERT_TRUE(call("browser_pane_open", {{"url", "example.com"}, {"bounds", rect(0, 56, 800, 600)}}).ok);
  auto p = pane();
  ASSERT_TRUE(p);

  Answer navigated = call("browser_pane_navigate", {{"url", "localhost:3000"}});
  ASSERT_TRUE(navigated.ok) << navigated.error;
  EXPECT_EQ(navigated.value, "http://localhost:3000/");
  EXPECT_EQ(p->url(), "http://localhost:3000/");

  // The three actions reach the page as script evaluations, recorded with an "eval:" prefix.
  for (std::string action : {"back", "forward", "reload"}) ASSERT_TRUE(call("browser_pane_action", {{"action", action}}).ok);
  EXPECT_EQ(p->actions(), (std::vector<std::string>{"eval:history.back()", "eval:history.forward()",
                                                    "eval:location.reload()"}));
  // Action names match exactly, so "Back" is refused and quoted in the message.
  Answer unknown = call("browser_pane_action", {{"action", "Back"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, "Unknown action: Back");

  ASSERT_TRUE(call("browser_pane_visible", {{"visible", false}}).ok);
  EXPECT_FALSE(p->visible());
  // Too small a rectangle keeps a one-unit pane, and moving it does not show it.
  ASSERT_TRUE(call("browser_pane_bounds", {{"bounds", rect(10, 20, 0, -5)}}).ok);
  EXPECT_EQ(p->position().x, 10);
  EXPECT_EQ(p->position().y, 20);
  EXPECT_EQ(p->size().width, 1);
  EXPECT_EQ(p->size().height, 1);
  EXPECT_FALSE(p->visible());

  // A second open reuses the pane: it navigates, moves, resizes and shows it.
  Answer again = call("browser_pane_open", {{"url", "https://example.net/b"}, {"bounds", rect(5, 6, 300, 200)}});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(pane(), p);
  EXPECT_EQ(p->url(), "https://example.net/b");
  EXPECT_EQ(p->position().x, 5);
  EXPECT_EQ(p->size().height, 200);
  EXPECT_TRUE(p->visible());
  EXPECT_EQ(p->actions().size(), 3u);  // its history is kept

  ASSERT_TRUE(call("browser_pane_close").ok);
  EXPECT_TRUE(p->closed());
  // After a close the next open makes a fresh pane.
  ASSERT_TRUE(call("browser_pane_open", {{"url", "example.com"}, {"bounds", rect(0, 0, 10, 10)}}).ok);
  ASSERT_TRUE(pane());
  EXPECT_NE(pane(), p);
  EXPECT_TRUE(pane()->actions().empty());
}

// Placing, showing or closing with no pane succeeds with a null value; navigate and action need a
// pane and fail.
TEST_F(PaneOnHeadless, WithoutAPaneOnlyNavigateAndActionFail) {
  struct Case { std::string command; desktop::Json args; std::optional<std::string> error; };
  for (const auto& c : std::vector<Case>{
           {"browser_pane_navigate", {{"url", "example.com"}}, "The browser pane is not open"},
           // An unusable address is reported before the missing pane.
           {"browser_pane_navigate", {{"url", "ftp://host"}}, scheme_refused("ftp")},
           {"browser_pane_action", {{"action", "Back"}}, "The browser pane is not open"},
           {"browser_pane_action", {{"action", "reload"}}, "The browser pane is not open"},
           {"browser_pane_bounds", {{"bounds", rect(0, 0, 1, 1)}}, std::nullopt},
           {"browser_pane_visible", {{"visible", true}}, std::nullopt},
           {"browser_pane_close", desktop::Json::object(), std::nullopt},
       }) {
    Answer a = call(c.command, c.args);
    if (c.error) {
      EXPECT_FALSE(a.ok) << c.command;
      EXPECT_EQ(a.error, *c.error) << c.command;
    } else {
      EXPECT_TRUE(a.ok) << c.command << ": " << a.error;
      EXPECT_EQ(a.value, nullptr) << c.command;
    }
  }
  EXPECT_FALSE(pane());
}

// Each case is refused before a pane exists. Decoding errors name the argument and the command,
// while an address of only spaces gets the normaliser's message alone.
TEST_F(PaneOnHeadless, BadArgumentsCreateNoPane) {
  struct Case { desktop::Json args; std::string error; };
  for (const auto& c : std::vector<Case>{
           {{{"url", "example.com"}, {"bounds", {{"x", 0}, {"y", 56}, {"width", 800}}}},
            "invalid args `bounds` for command `browser_pane_open`: missing field `height`"},
           {{{"url", "example.com"}, {"bounds", {0, 56, 800}}},
            "invalid args `bounds` for command `browser_pane_open`: invalid length 3, expected struct Bounds with 4 elements"},
           {{{"url", "example.com"}}, "invalid args `bounds` for command `browser_pane_open`: command browser_pane_open missing required key bounds"},
           {{{"url", 7}, {"bounds", rect(0, 0, 1, 1)}}, "invalid args `url` for command `browser_pane_open`: invalid type: integer `7`, expected a string"},
           {{{"url", "  "}, {"bounds", rect(0, 0, 1, 1)}}, "Empty address"},
       }) {
    Answer a = call("browser_pane_open", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.error, c.error);
  }
  EXPECT_FALSE(pane());
}

TEST_F(PaneOnHeadless, OpenWithoutMainWindowFails) {
  // The new app's only window is "quick", so there is no main window to hold the pane.
  app_.reset();
  start({"quick"});
  Answer a = call("browser_pane_open", {{"url", "example.com"}, {"bounds", rect(0, 0, 1, 1)}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "main window not found");
  // Placing or closing an absent pane is still no error.
  EXPECT_TRUE(call("browser_pane_bounds", {{"bounds", rect(0, 0, 1, 1)}}).ok);
  EXPECT_TRUE(call("browser_pane_close").ok);
}

// An allowed navigation returns true and emits the URL in normalised form, with lowercase scheme
// and host and a path of at least "/"; a refused one returns false and emits nothing.
TEST_F(PaneOnHeadless, NavigationPolicyLetsOnlyWebPagesThroughAndTellsTheFrontEnd) {
  struct Case { std::string url; std::optional<std::string> told; };
  for (const auto& c : std::vector<Case>{
           {"https://example.com/a?b#c", "https://example.com/a?b#c"},
           {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
           {"HTTPS://Example.COM", "https://example.com/"},
           {"mailto:someone@example.com", std::nullopt},
           {"tel:123", std::nullopt},
           {"custom-app://open", std::nullopt},
           {"javascript:alert(1)", std::nullopt},
           {"about:blank", std::nullopt},
           {"file:///etc/passwd", std::nullopt},
           {"pellum://localhost/index.html", std::nullopt},
           {"not a url", std::nullopt},
       }) {
    size_t before = pane_urls().size();
    EXPECT_EQ(on_pane_navigation(*app_, c.url), c.told.has_value()) << c.url;
    auto urls = pane_urls();
    if (c.told) {
      ASSERT_EQ(urls.size(), before + 1) << c.url;
      EXPECT_EQ(urls.back(), *c.told);
    } else {
      EXPECT_EQ(urls.size(), before) << c.url;
    }
  }
}

// Positions and sizes are held within [-1000000, 1000000] and sizes are at least 1; values inside
// the range keep their fractions. For example, "negative huge" has x = -3e9, which becomes
// -1000000, and width = -3e9, which becomes the minimum of 1.
TEST_F(PaneOnHeadless, EveryRectangleIsHeldWithinWholePixelRangeBeforeItIsPlaced) {
  struct Case { std::string name; desktop::Json bounds; std::array<double, 4> placed; };
  const double far = 1'000'000;
  ASSERT_TRUE(call("browser_pane_open", {{"url", "example.com"}, {"bounds", rect(0, 0, 10, 10)}}).ok);
  for (const auto& c : std::vector<Case>{
           {"ordinary", rect(-20.5, 30, 640.25, 360), {-20.5, 30, 640.25, 360}},
           {"below one unit", rect(0, 0, 0.25, -5), {0, 0, 1, 1}},
           {"negative huge", rect(-3e9, -1e300, -3e9, -1e300), {-far, -far, 1, 1}},
           {"huge", rect(5e9, 1e300, 5e9, 1e300), {far, far, far, far}},
           {"at the limits", rect(-far, far, far, 1), {-far, far, far, 1}},
           {"just beyond", rect(-far - 0.5, far + 0.5, far + 0.5, 0.999), {-far, far, far, 1}},
       }) {
    Answer placed = call("browser_pane_bounds", {{"bounds", c.bounds}});
    ASSERT_TRUE(placed.ok) << c.name << ": " << placed.error;
    auto p = pane();
    EXPECT_EQ((std::array{p->position().x, p->position().y, p->size().width, p->size().height}), c.placed) << c.name;
  }
  // The same holds for a pane opened at such a rectangle, and for one reused by a second open.
  for (int round = 0; round < 2; ++round) {
    if (round == 0) {
      ASSERT_TRUE(call("browser_pane_close").ok);
    }
    // (-5e9, 5e9, 5e9, -5e9) becomes (-1000000, 1000000, 1000000, 1).
    ASSERT_TRUE(call("browser_pane_open", {{"url", "example.com"}, {"bounds", rect(-5e9, 5e9, 5e9, -5e9)}}).ok);
    auto p = pane();
    EXPECT_EQ((std::array{p->position().x, p->position().y, p->size().width, p->size().height}),
              (std::array{-far, far, far, 1.0})) << round;
  }
}

// Each error names null, so every non-finite number reaches the decoder as a JSON null.
TEST_F(PaneOnHeadless, NonFiniteNumbersAreInvalidArgumentsAndLeaveThePaneWhereItWas) {
  ASSERT_TRUE(call("browser_pane_open", {{"url", "example.com"}, {"bounds", rect(1, 2, 3, 4)}}).ok);
  const double inf = std::numeric_limits<double>::infinity();
  for (desktop::Json bounds : {rect(std::nan(""), 0, 10, 10), rect(0, 0, inf, 10), rect(0, -inf, 10, 10),
                               desktop::Json::array({0, 0, 10, std::nan("")})}) {
    Answer a = call("browser_pane_bounds", {{"bounds", bounds}});
    EXPECT_FALSE(a.ok) << bounds;
    EXPECT_EQ(a.error, "invalid args `bounds` for command `browser_pane_bounds`: invalid type: null, expected f64");
  }
  // A number too large for a double is no number at all.
  EXPECT_FALSE(read_bounds("[1e400, 0, 10, 10]"));
  // None of the refused calls moved the pane from (1, 2, 3, 4).
  auto p = pane();
  EXPECT_EQ((std::array{p->position().x, p->position().y, p->size().width, p->size().height}),
            (std::array{1.0, 2.0, 3.0, 4.0}));
}

TEST_F(PaneOnHeadless, DebugSwitchWritesOneLinePerPlacement) {
  // Even an empty value turns the switch on.
  ASSERT_EQ(setenv("VARDIN_DEBUG_BROWSER_PANE", "", 1), 0);
  testing::internal::CaptureStderr();
  call("browser_pane_open", {{"url", "example.com"}, {"bounds", rect(0, 56, 800, 600)}});
  call("browser_pane_navigate", {{"url", "example.org"}});
  call("browser_pane_bounds", {{"bounds", desktop::Json::array({1, 2, 3, 4})}});
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("VARDIN_DEBUG_BROWSER_PANE");

  // Only lines with the prefix count. Open and bounds each write one, and navigate writes none, so
  // two are expected.
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("[browser_pane] ")) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << err;
  // The numbers come from the single 1200x800 main window at scale 1 with no offset.
  EXPECT_EQ(lines[0],
            "[browser_pane] scale=1 outer_pos=(0, 0) inner_pos=(0, 0) outer_size=1200x800 "
            "inner_size=1200x800 main_pos=(0, 0) main_size=1200x800 "
            "requested={x: 0, y: 56, width: 800, height: 600} offset=(0,0)");
  EXPECT_TRUE(lines[1].ends_with("requested={x: 1, y: 2, width: 3, height: 4} offset=(0,0)")) << lines[1];
}

}  // namespace
}  // namespace pellum::browser_pane
