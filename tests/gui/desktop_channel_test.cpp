// The GTK desktop layer in-process: real windows and WebKit pages calling through the command
// channel, served by the pellum scheme, receiving native events.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app_context/global_scripts.h"
#include "desktop/gtk/gtk_app.h"
#include "desktop/gtk/probe.h"
#include "fixtures/event_command_cases.h"
#include "probe_pages.h"

namespace pellum::desktop {
namespace {

using namespace std::chrono_literals;
namespace probe = gtk::probe;
using test::app_window;
using test::invoke_from;
using test::page_reaches;

// The `img-src 'none'` directive is what the policy test relies on: the image it appends is
// refused, and the violation event must report this exact string as its original policy.
const std::string PAGE_POLICY = "default-src 'self'; img-src 'none'; style-src 'self' 'unsafe-inline'";
const std::string PAGE = "<!doctype html><html><head><title>probe</title></head><body>probe</body></html>";

// One record per invocation the handler sees, so that tests can check the caller identity the
// native side attached to it.
struct Call {
  std::string command;
  Json args;
  Caller caller;
};

// Every test here shows the same page under the same policy; only the set of windows differs.
AppConfig probe_config(std::vector<WindowSettings> windows) {
  return test::page_config(std::move(windows), PAGE, PAGE_POLICY);
}

// Runs `body` once the application is ready, then exits; returns run's status.
int with_app(AppConfig config, std::vector<Call>& calls, std::function<void(App&)> body) {
  Handlers handlers;
  // Each call is recorded before the command is looked at, so even a command the handler declines
  // (by returning false) shows up in `calls`. Only "ping" is answered, with its arguments echoed
  // under "pong".
  handlers.invoke = [&calls](App&, Invocation& call) {
    calls.push_back({call.command, call.args, call.caller});
    if (call.command != "ping") return false;
    call.responder->resolve(Json{{"pong", call.args}});
    return true;
  };
  // Only local callers in windows labelled "main" or "quick" pass. The refused cases rely on this:
  // the reader window fails on its label, and "main" on a data: page fails on not being local.
  handlers.capability = [](const std::string&, const Caller& caller) {
    return caller.local && (caller.window_label == "main" || caller.window_label == "quick");
  };
  // `body` runs once, on Ready. A failing ASSERT inside it only returns from the lambda, so
  // `app.exit(0)` still runs and `gtk::run` comes back.
  handlers.run_event = [body](App& app, RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    body(app);
    app.exit(0);
  };
  return gtk::run(std::move(config), std::move(handlers));
}

// Waits for both the finished load and the injected `__PELLUM__` object; a command sent before the
// object exists has no channel to go through.
bool interface_ready(Window& window) {
  return page_reaches(window,
                      "return document.readyState === 'complete' && "
                      "typeof window.__PELLUM__ === 'object';",
                      true);
}

TEST(DesktopChannel, MainWindowCommandIsAnsweredByTheHandlerWithTheCallerIdentifiedNatively) {
  std::vector<Call> calls;
  Json answer;
  int status = with_app(probe_config({app_window("main")}), calls, [&](App& app) {
    auto main = app.window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(interface_ready(*main));
    answer = invoke_from(*main, "ping", {{"n", 1}});
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(answer, (Json{{"ok", {{"pong", {{"n", 1}}}}}}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].caller.window_label, "main");
  EXPECT_EQ(calls[0].caller.webview_label, "main");
  EXPECT_EQ(calls[0].caller.origin, "pellum://localhost");
  EXPECT_TRUE(calls[0].caller.local);
}

// The handler returns false for this command, so the layer itself answers with the not-found
// error.
TEST(DesktopChannel, UnknownCommandIsRejectedAsNotFound) {
  std::vector<Call> calls;
  Json answer;
  with_app(probe_config({app_window("main")}), calls, [&](App& app) {
    auto main = app.window("main");
    ASSERT_TRUE(main && interface_ready(*main));
    answer = invoke_from(*main, "no_such_command");
  });
  EXPECT_EQ(answer, (Json{{"err", "command no_such_command not found"}}));
}

struct RefusedCaller {
  std::string name;
  std::string window;
  std::string page;  // empty: the application page
  std::string origin;
};

// Makes gtest print the case's name rather than the struct's bytes.
void PrintTo(const RefusedCaller& c, std::ostream* os) { *os << c.name; }

class RefusedCallers : public testing::TestWithParam<RefusedCaller> {};

TEST_P(RefusedCallers, AppCommandIsRefusedAndNoHandlerBodyRuns) {
  const auto& c = GetParam();
  std::vector<Call> calls;
  Json answer;
  // A second window labelled "vardin-reader" is opened only so that it can be refused; each
  // window's webview carries the window's label, which is why the expected message names
  // `c.window` twice.
  with_app(probe_config({app_window("main"), app_window("vardin-reader")}), calls, [&](App& app) {
    auto window = app.window(c.window);
    ASSERT_TRUE(window);
    if (!c.page.empty()) {
      ASSERT_TRUE(window->navigate(c.page));
    }
    // The check on `location.protocol` makes sure the ping goes from the navigated data: page, and
    // not from the application page that may still be showing.
    ASSERT_TRUE(page_reaches(*window,
                             "return document.readyState === 'complete' && location.protocol === " +
                                 Json(c.page.empty() ? "pellum:" : "data:").dump() +
                                 " && typeof window.__PELLUM__ === 'object';",
                             true));
    answer = invoke_from(*window, "ping", {{"n", 1}});
  });
  // gtest evaluates the streamed message only when the check fails, and then `calls` is not empty,
  // so `front()` is safe to call here.
  EXPECT_TRUE(calls.empty()) << "the handler was asked for " << calls.front().command;
  // A data: page has an opaque origin, which the refusal message prints as "null".
  EXPECT_EQ(answer, (Json{{"err", "ping not allowed on window \"" + c.window + "\", webview \"" +
                                      c.window + "\", origin " + c.origin}}));
}

INSTANTIATE_TEST_SUITE_P(
    Callers, RefusedCallers,
    testing::Values(RefusedCaller{"ReaderWindowOnTheAppPage", "vardin-reader", "", "pellum://localhost"},
                    RefusedCaller{"MainWindowOnAForeignPage", "main",
                                  "data:text/html,<!doctype html><p>elsewhere</p>", "null"}),
    [](const auto& info) { return info.param.name; });

TEST(DesktopChannel, PageReceivesItsContentSecurityPolicyAsAHeader) {
  std::vector<Call> calls;
  Json violation;
  with_app(probe_config({app_window("main")}), calls, [&](App& app) {
    auto main = app.window("main");
    ASSERT_TRUE(main && interface_ready(*main));
    // The image is refused under `img-src 'none'`, and the promise resolves with the violated
    // directive and the policy as the page received it.
    auto result = probe::run_js(*main, R"JS(
      return await new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation',
          (e) => resolve({directive: e.effectiveDirective, policy: e.originalPolicy}), {once: true});
        const img = document.createElement('img');
        img.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
        document.body.appendChild(img);
      });)JS");
    ASSERT_TRUE(result) << result.error();
    violation = *result;
  });
  EXPECT_EQ(nlohmann::json(violation), (nlohmann::json{{"directive", "img-src"}, {"policy", PAGE_POLICY}}));
}

TEST(DesktopChannel, EventsReachTheListeningPagesOfTheirTarget) {
  std::vector<Call> calls;
  Json received;
  with_app(probe_config({app_window("main")}), calls, [&](App& app) {
    auto main = app.window("main");
    ASSERT_TRUE(main && interface_ready(*main));
    auto listening = probe::run_js(*main, R"JS(
      window.received = [];
      await window.__PELLUM__.event.listen('probe-event', (e) => window.received.push(e));
      return true;)JS");
    ASSERT_TRUE(listening && *listening == true);
    // Neither an event sent to another target nor an event with no listener may arrive; only the
    // two "probe-event" emissions count. The wait below stops at two, and the exact list
    // comparison catches any stray event.
    ASSERT_TRUE(app.emit_to("somewhere-else", "probe-event", "not for main"));
    ASSERT_TRUE(app.emit("other-event", "not listened to"));
    ASSERT_TRUE(app.emit("probe-event", Json{{"n", 1}}));
    // The page's own emission goes round through the native side as well.
    ASSERT_TRUE(probe::run_js(*main, "await window.__PELLUM__.event.emit('probe-event', 2);"));
    ASSERT_TRUE(page_reaches(*main, "return window.received.length;", 2));
    received = *probe::run_js(*main,
                              "return window.received.map((e) => ({event: e.event, payload: e.payload}));");
  });
  // Compared without regard to key order: only the events and their payloads matter here.
  EXPECT_EQ(nlohmann::json(received), nlohmann::json::parse(R"([{"event":"probe-event","payload":{"n":1}},
                                                                {"event":"probe-event","payload":2}])"));
}

TEST(DesktopChannel, EventCommandsReadTheirArgumentsAsTheHeadlessLayerDoes) {
  std::vector<Call> calls;
  std::vector<std::pair<std::string, Json>> answers;
  // Each shared case carries a name, a command, its arguments and the answer the headless layer
  // gives. The commands are sent with the "plugin:event|" prefix.
  const auto cases = test::event_command_cases();
  with_app(probe_config({app_window("main")}), calls, [&](App& app) {
    auto main = app.window("main");
    ASSERT_TRUE(main && interface_ready(*main));
    for (const auto& c : cases) answers.emplace_back(c.name, invoke_from(*main, "plugin:event|" + c.command, c.args));
  });
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answers[i].second, cases[i].answer) << cases[i].name;
  // The event plugin answers these commands itself, so the application's handler must never see
  // them.
  EXPECT_TRUE(calls.empty()) << "the application's handler was asked for " << calls.front().command;
}

struct LinkCase {
  std::string name;
  std::string target;
  std::string href;
  bool opens_externally;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkClicks : public testing::TestWithParam<LinkCase> {};

// The click lands on a span inside the anchor, so the link has to be found from a descendant of
// it. A window listener reads `defaultPrevented` once the click has finished; a prevented click
// must match a single shell "open" call that carries the href as its path.
TEST_P(LinkClicks, NewContextLinksToTheWebMailOrPhoneGoToTheSystemHandler) {
  const auto& c = GetParam();
  std::vector<Json> opened;
  Json prevented;
  AppConfig config = probe_config({app_window("main")});
  Handlers handlers;
  // Any local caller is allowed here, so the shell open issued from the application page is let
  // through.
  handlers.capability = [](const std::string&, const Caller& caller) { return caller.local; };
  handlers.plugins.push_back({"shell", [&opened](App&, const std::string& command, Invocation& call) {
                                if (command != "open") return false;
                                opened.push_back(call.args);
                                call.responder->resolve(nullptr);
                                return true;
                              }});
  handlers.run_event = [&](App& app, RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    auto main = app.window("main");
    ASSERT_TRUE(main && interface_ready(*main));
    auto result = probe::run_js(*main, "const a = document.createElement('a');"
                                       "a.target = " + Json(c.target).dump() + ";"
                                       "a.href = " + Json(c.href).dump() + ";"
                                       "const span = document.createElement('span'); a.appendChild(span);"
                                       "document.body.appendChild(a);"
                                       "let prevented = null;"
                                       "window.addEventListener('click', (e) => { prevented = e.defaultPrevented; });"
                                       "span.click();"
                                       "return prevented;");
    ASSERT_TRUE(result) << result.error();
    prevented = *result;
    // The shell call can arrive after the click returns, so the test waits for it, but only in the
    // cases where one is expected.
    if (c.opens_externally) probe::iterate_until([&] { return !opened.empty(); });
    app.exit(0);
  };
  gtk::run(std::move(config), std::move(handlers));
  EXPECT_EQ(prevented, c.opens_externally);
  if (c.opens_externally) {
    EXPECT_EQ(opened, std::vector<Json>{(Json{{"path", c.href}})});
  } else {
    EXPECT_TRUE(opened.empty());
  }
}

// Only "_blank" links to https, mailto or tel go to the system handler; a "_self" https link and a
// "_blank" ftp link are left to the page, and the shell is never called for them.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkClicks,
    testing::Values(LinkCase{"HttpsInNewContext", "_blank", "https://example.invalid/a", true},
                    LinkCase{"MailInNewContext", "_blank", "mailto:someone@example.invalid", true},
                    LinkCase{"PhoneInNewContext", "_blank", "tel:+123", true},
                    LinkCase{"HttpsInSameContext", "_self", "https://example.invalid/a", false},
                    LinkCase{"FtpInNewContext", "_blank", "ftp://example.invalid/a", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pellum::desktop
