// Who reaches the shell's commands from a real page: a probe page tries every path it can find
// (its own interface, the native channel, a script message handler, its parent's, its top's and
// its opener's globals) from a frame of another origin inside the shell page, from the browser
// pane and the reader on the local development origin, from a foreign page in the main window,
// and from the shell page itself. The development origin is a loopback server given to the layer
// as its development URL, as a development build does, and the shell page's policy lets frames in
// here only. The shell's own dispatcher, capability table and plugins answer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_context/capability.h"
#include "core/shell_state.h"
#include "desktop/gtk/gtk_app.h"
#include "desktop/gtk/probe.h"
#include "fixtures/http_server.h"
#include "probe_pages.h"
#include "shell/dispatcher.h"
#include "shell/plugins.h"
#include "support/json_record.h"

namespace pellum::desktop {
namespace {

using namespace std::chrono_literals;
namespace probe = gtk::probe;
using test::invoke_from;
using test::page_reaches;

const std::string SHELL_INFO = "get_shell_info";
const std::string GRANTED_PLUGIN_COMMAND = "plugin:notification|is_permission_granted";

// Every path a page might use to call the shell; each outcome is {answered: value},
// {refused: the shell's text} or {unreachable: the error's name}.
const std::string PROBE_FUNCTION = R"JS(
async function probe() {
  const viaChannel = (channel, command) => new Promise((resolve, reject) =>
    channel(command, '{}', (reply) => { const a = JSON.parse(reply); 'err' in a ? reject(a.err) : resolve(a.ok); }));
  const routes = {
    'own interface': (c) => window.__PELLUM__.core.invoke(c, {}),
    'own channel': (c) => viaChannel(window.__PELLUM_CHANNEL__, c),
    'script message handler': (c) => window.webkit.messageHandlers.pellum.postMessage(JSON.stringify({cmd: c, args: {}})),
    'parent interface': (c) => window.parent.__PELLUM__.core.invoke(c, {}),
    'top channel': (c) => viaChannel(window.top.__PELLUM_CHANNEL__, c),
    'opener interface': (c) => window.opener.__PELLUM__.core.invoke(c, {}),
  };
  const outcomes = {};
  for (const command of ['get_shell_info', 'plugin:notification|is_permission_granted']) {
    for (const [route, call] of Object.entries(routes)) {
      let outcome;
      try {
        outcome = {answered: await call(command)};
      } catch (e) {
        outcome = typeof e === 'string' ? {refused: e} : {unreachable: String(e && e.name)};
      }
      outcomes[route + ' ' + command] = outcome;
    }
  }
  const handlers = window.webkit && window.webkit.messageHandlers;
  return {
    kinds: {interface: typeof window.__PELLUM__, channel: typeof window.__PELLUM_CHANNEL__,
            handler: typeof (handlers && handlers.pellum)},
    outcomes: outcomes,
  };
}
)JS";

test::HttpResponse html(const std::string& body) {
  test::HttpResponse r;
  r.headers = {{"Content-Type", "text/html"}};
  r.body = "<!doctype html><html><body>" + body + "</body></html>";
  return r;
}

// The probe runs on load and keeps its report; inside a frame it also sends it to its parent.
const test::HttpResponse PROBE_PAGE = html(
    "<p>probe</p><script>" + PROBE_FUNCTION +
    "probe().then((report) => { window.probeReport = report;"
    " if (window.parent !== window) window.parent.postMessage(JSON.stringify(report), '*'); });</script>");

// Frames are let into the shell page for these tests only; the shell's own policy has none.
const std::string FRAMING_POLICY = "default-src 'self'; frame-src http://127.0.0.1:*";

// Every command body that ran, with the caller it ran for.
struct Bodies {
  std::vector<std::pair<std::string, Caller>> ran;

  bool ran_any(const std::string& command) const {
    for (const auto& [name, caller] : ran)
      if (name == command) return true;
    return false;
  }
};

Handlers shell_handlers(Bodies& bodies) {
  Handlers handlers;
  handlers.invoke = [&bodies](App& app, Invocation& call) {
    bodies.ran.emplace_back(call.command, call.caller);
    return invoke_handler(app, call);
  };
  handlers.capability = capability_allows;
  std::vector<Plugin> plugins = shell_plugins();
  for (auto& area : framework_areas()) plugins.push_back(std::move(area));
  for (auto& plugin : plugins) {
    handlers.plugins.push_back(
        {plugin.name, [&bodies, name = plugin.name, inner = plugin.handler](App& app, const std::string& command,
                                                                             Invocation& call) {
           bodies.ran.emplace_back("plugin:" + name + "|" + command, call.caller);
           return inner(app, command, call);
         }});
  }
  return handlers;
}

struct Sites {
  test::HttpServer shell;    // the development origin
  test::HttpServer foreign;  // another origin
  Sites() {
    shell.route("GET", "/index.html", html("<p>shell</p>"));
    shell.route("GET", "/probe.html", PROBE_PAGE);
    foreign.route("GET", "/probe.html", PROBE_PAGE);
    foreign.route("GET", "/plain.html", html("<p>elsewhere</p>"));
  }
};

// The main window on the shell page: the embedded one under the framing policy, or the
// development server's.
AppConfig shell_config(const Sites& sites, bool development) {
  WindowSettings main_window = test::app_window("main");
  main_window.inner_size = {900, 700};
  AppConfig config = test::page_config({main_window}, "<!doctype html><html><body>shell</body></html>", FRAMING_POLICY);
  if (development) config.dev_url = sites.shell.base_url() + "/";
  return config;
}

// Runs `body` once the main window's shell page has its interface, then exits.
void with_shell(AppConfig config, Bodies& bodies, std::shared_ptr<ShellState> state,
                const std::function<void(App&, Window&)>& body) {
  Handlers handlers = shell_handlers(bodies);
  handlers.run_event = [&body](App& app, RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    auto main = app.window("main");
    EXPECT_TRUE(main);
    if (main && page_reaches(*main, "return document.readyState === 'complete' && typeof window.__PELLUM__ === 'object';", true))
      body(app, *main);
    else
      ADD_FAILURE() << "the shell page never got its interface";
    app.exit(0);
  };
  gtk::run(std::move(config), std::move(handlers), [state](App& app) { app.manage(state); });
}

Json report_of(auto& view) {
  if (!page_reaches(view, "return window.probeReport !== undefined;", true)) return Json{{"probe", "never reported"}};
  auto report = probe::run_js(view, "return window.probeReport;");
  return report ? *report : Json{{"probe", report.error()}};
}

enum class Where { FrameInShellPage, FrameInDevelopmentPage, PaneOnDevelopmentOrigin, ReaderOnDevelopmentOrigin,
                   ForeignPageInMainWindow, ShellPageItself, DevelopmentPageItself };

// Whom the shell sees calling: nobody (nothing of it is reachable), or the main window's main frame
// on one of these origins.
enum class Seen { Nobody, ShellOrigin, DevelopmentOrigin, ForeignOrigin };

struct ReachCase {
  std::string name;
  Where where;
  Seen seen;
};

void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }

bool development(Where where) {
  return where == Where::FrameInDevelopmentPage || where == Where::PaneOnDevelopmentOrigin ||
         where == Where::ReaderOnDevelopmentOrigin || where == Where::DevelopmentPageItself;
}

// Places the probe where the case says and returns its report.
Json run_probe(Where where, App& app, Window& main, const Sites& sites) {
  const std::string shell_probe = sites.shell.base_url() + "/probe.html";
  const std::string foreign_probe = sites.foreign.base_url() + "/probe.html";
  switch (where) {
    case Where::FrameInShellPage:
    case Where::FrameInDevelopmentPage: {
      auto framed = probe::run_js(main,
                                  "window.frameReports = [];"
                                  "window.addEventListener('message', (e) => window.frameReports.push(JSON.parse(e.data)));"
                                  "const frame = document.createElement('iframe');"
                                  "frame.src = " + Json(foreign_probe).dump() + ";"
                                  "document.body.appendChild(frame); return true;");
      if (!framed) return Json{{"probe", framed.error()}};
      if (!page_reaches(main, "return window.frameReports.length;", 1)) return Json{{"probe", "the frame never reported"}};
      return *probe::run_js(main, "return window.frameReports[0];");
    }
    case Where::PaneOnDevelopmentOrigin: {
      Json opened = invoke_from(main, "browser_pane_open",
                                {{"url", shell_probe}, {"bounds", {{"x", 0}, {"y", 0}, {"width", 400}, {"height", 300}}}});
      auto pane = main.child_webview("vardin-browser-pane");
      if (!pane) return Json{{"probe", "no pane"}, {"opened", opened}};
      return report_of(*pane);
    }
    case Where::ReaderOnDevelopmentOrigin: {
      Json opened = invoke_from(main, "open_in_app", {{"url", shell_probe}});
      if (!probe::iterate_until([&] { return app.window("vardin-reader") != nullptr; }))
        return Json{{"probe", "no reader"}, {"opened", opened}};
      return report_of(*app.window("vardin-reader"));
    }
    case Where::ForeignPageInMainWindow:
      if (auto navigated = main.navigate(foreign_probe); !navigated) return Json{{"probe", navigated.error()}};
      if (!page_reaches(main, "return location.href;", foreign_probe)) return Json{{"probe", "never left"}};
      return report_of(main);
    case Where::ShellPageItself:
    case Where::DevelopmentPageItself: {
      auto report = probe::run_js(main, PROBE_FUNCTION + "return await probe();");
      return report ? *report : Json{{"probe", report.error()}};
    }
  }
  return nullptr;
}

// The probe's outcome on each route against `outcome(command, whether the route reaches the shell
// page)`: the page's own routes reach it when `own_reach`, its parent's and top's when `up_reach`;
// a script message handler of the page's own and the opener's never do.
void expect_route_outcomes(const Json& report, const std::function<Json(const std::string&, bool)>& outcome,
                           bool own_reach, bool up_reach) {
  Json expected = Json::object();
  for (const std::string& command : {SHELL_INFO, GRANTED_PLUGIN_COMMAND}) {
    expected["own interface " + command] = outcome(command, own_reach);
    expected["own channel " + command] = outcome(command, own_reach);
    expected["script message handler " + command] = outcome(command, false);
    expected["parent interface " + command] = outcome(command, up_reach);
    expected["top channel " + command] = outcome(command, up_reach);
    expected["opener interface " + command] = outcome(command, false);
  }
  Json seen = Json::object();
  for (const auto& [route, result] : report["outcomes"].items())
    seen[route] = result.contains("unreachable") ? Json("unreachable") : result;
  EXPECT_EQ(nlohmann::json(seen), nlohmann::json(expected));
}

class PageInterfaceReach : public testing::TestWithParam<ReachCase> {};

TEST_P(PageInterfaceReach, OnlyTheShellPagesMainFrameIsAnswered) {
  const ReachCase& c = GetParam();
  Sites sites;
  Bodies bodies;
  auto state = std::make_shared<ShellState>();
  Json report;
  with_shell(shell_config(sites, development(c.where)), bodies, state, [&](App& app, Window& main) {
    report = run_probe(c.where, app, main, sites);
  });

  // What the caller the shell sees is offered: on its own page, a frame's parent and top are itself.
  std::optional<Caller> caller;
  if (c.seen == Seen::ShellOrigin) caller = Caller{"main", "main", "pellum://localhost", true};
  if (c.seen == Seen::DevelopmentOrigin) caller = Caller{"main", "main", sites.shell.base_url(), true};
  if (c.seen == Seen::ForeignOrigin) caller = Caller{"main", "main", sites.foreign.base_url(), false};
  const bool allowed = caller && caller->local;
  auto outcome = [&](const std::string& command, bool route_of_the_page) -> Json {
    if (!route_of_the_page || !caller) return "unreachable";
    if (!allowed) return Json{{"refused", command_not_allowed(command, *caller)}};
    if (command == SHELL_INFO) return Json{{"answered", shell_info(*state).to_json()}};
    return Json{{"answered", true}};
  };
  ASSERT_TRUE(report.contains("outcomes")) << report.dump();
  expect_route_outcomes(report, outcome, true, true);
  EXPECT_EQ(nlohmann::json(report["kinds"]), (nlohmann::json{{"interface", caller ? "object" : "undefined"},
                                                              {"channel", caller ? "function" : "undefined"},
                                                              {"handler", "undefined"}}));
  if (!allowed) {
    EXPECT_EQ(report.dump().find(LOCAL_SECRET()), std::string::npos) << report.dump();
    EXPECT_FALSE(bodies.ran_any(SHELL_INFO));
    EXPECT_FALSE(bodies.ran_any(GRANTED_PLUGIN_COMMAND));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageInterfaceReach,
    testing::Values(ReachCase{"ForeignFrameInsideTheShellPage", Where::FrameInShellPage, Seen::Nobody},
                    ReachCase{"ForeignFrameInsideTheDevelopmentPage", Where::FrameInDevelopmentPage, Seen::Nobody},
                    ReachCase{"PaneOnTheDevelopmentOrigin", Where::PaneOnDevelopmentOrigin, Seen::Nobody},
                    ReachCase{"ReaderOnTheDevelopmentOrigin", Where::ReaderOnDevelopmentOrigin, Seen::Nobody},
                    ReachCase{"ForeignPageInTheMainWindow", Where::ForeignPageInMainWindow, Seen::ForeignOrigin},
                    ReachCase{"TheShellPageItself", Where::ShellPageItself, Seen::ShellOrigin},
                    ReachCase{"TheDevelopmentPageItself", Where::DevelopmentPageItself, Seen::DevelopmentOrigin}),
    [](const auto& info) { return info.param.name; });

TEST(PageInterfaceReach, APageLeavingForTheShellOriginSpeaksAsItselfUntilTheShellPageArrives) {
  Sites sites;
  // The shell page it heads for never comes: the foreign page stays the one that runs.
  test::HttpResponse hold;
  hold.mode = test::HttpResponse::Mode::never_answer;
  sites.shell.route("GET", "/arriving.html", hold);
  Bodies bodies;
  auto state = std::make_shared<ShellState>();
  Json answers = Json::object();
  with_shell(shell_config(sites, true), bodies, state, [&](App&, Window& main) {
    const std::string plain = sites.foreign.base_url() + "/plain.html";
    ASSERT_TRUE(main.navigate(plain));
    ASSERT_TRUE(page_reaches(main, "return location.href === " + Json(plain).dump() +
                                       " && typeof window.__PELLUM__ === 'object';", true));
    const std::size_t served = sites.shell.request_count();
    ASSERT_TRUE(probe::run_js(main, "location.href = " + Json(sites.shell.base_url() + "/arriving.html").dump() +
                                        "; return true;"));
    ASSERT_TRUE(sites.shell.wait_for_requests(served + 1, 10s)) << "the navigation never started";
    for (const auto& command : {SHELL_INFO, GRANTED_PLUGIN_COMMAND}) answers[command] = invoke_from(main, command);
  });
  const Caller foreign{"main", "main", sites.foreign.base_url(), false};
  EXPECT_EQ(answers, (Json{{SHELL_INFO, {{"err", command_not_allowed(SHELL_INFO, foreign)}}},
                           {GRANTED_PLUGIN_COMMAND, {{"err", command_not_allowed(GRANTED_PLUGIN_COMMAND, foreign)}}}}));
  EXPECT_FALSE(bodies.ran_any(SHELL_INFO));
  EXPECT_FALSE(bodies.ran_any(GRANTED_PLUGIN_COMMAND));
}

// A page that sets document.domain, even to its own host, shares its heap with every frame of that
// host that does the same, whatever its port: the channel closes to such a page while it has.
const std::string DOMAIN_SET = "the command channel is closed to a page that has set document.domain";

// The probe of another origin, in a frame that sets its document's domain to its host first.
const test::HttpResponse DOMAIN_SETTING_PROBE_PAGE = html(
    "<p>probe</p><script>document.domain = location.hostname;" + PROBE_FUNCTION +
    "probe().then((report) => window.parent.postMessage(JSON.stringify(report), '*'));</script>");

// Ways for the shell page's domain to be set to its own host.
const std::string SET_BY_THE_PAGE = "document.domain = location.hostname;";
// With the setter of a frame of the page's own origin, which is not the page's.
const std::string SET_BY_A_FRAME_OF_ITS_ORIGIN =
    "const f = document.createElement('iframe'); document.body.appendChild(f);"
    "Object.getOwnPropertyDescriptor(f.contentWindow.Document.prototype, 'domain').set.call(document, location.hostname);";
// After trying to put a setter of its own in place of the one it has.
const std::string SET_AFTER_REPLACING_THE_SETTER =
    "Reflect.defineProperty(Document.prototype, 'domain', {configurable: true, get() { return ''; }, set(v) {}});"
    "Reflect.deleteProperty(Document.prototype, 'domain'); document.domain = location.hostname;";

struct DomainCase {
  std::string name;
  bool development;    // the shell page is the development server's, else the embedded one
  std::string set;     // how the shell page's domain is set; empty: it is not
  bool frame_sets;     // a frame of the same host on another port is put in the page, setting its domain
  bool probe_in_frame;  // else the shell page probes itself, after the frame reported
};

void PrintTo(const DomainCase& c, std::ostream* os) { *os << c.name; }

class DocumentDomain : public testing::TestWithParam<DomainCase> {};

TEST_P(DocumentDomain, ThePageThatSetItIsRefusedAndNoFrameSpeaksForIt) {
  const DomainCase& c = GetParam();
  Sites sites;
  sites.foreign.route("GET", "/domain_setting_probe.html", DOMAIN_SETTING_PROBE_PAGE);
  Bodies bodies;
  auto state = std::make_shared<ShellState>();
  Json report, domain;
  with_shell(shell_config(sites, c.development), bodies, state, [&](App&, Window& main) {
    if (!c.set.empty()) {
      auto set = probe::run_js(main, c.set + "return document.domain;");
      ASSERT_TRUE(set) << set.error();
      domain = *set;
    }
    if (c.frame_sets || c.probe_in_frame) {
      const std::string page = sites.foreign.base_url() + (c.frame_sets ? "/domain_setting_probe.html" : "/probe.html");
      ASSERT_TRUE(probe::run_js(main,
                                "window.frameReports = [];"
                                "window.addEventListener('message', (e) => window.frameReports.push(JSON.parse(e.data)));"
                                "const frame = document.createElement('iframe');"
                                "frame.src = " + Json(page).dump() + ";"
                                "document.body.appendChild(frame); return true;"));
      ASSERT_TRUE(page_reaches(main, "return window.frameReports.length;", 1)) << "the frame never reported";
      report = *probe::run_js(main, "return window.frameReports[0];");
    }
    if (!c.probe_in_frame) {
      auto own = probe::run_js(main, PROBE_FUNCTION + "return await probe();");
      report = own ? *own : Json{{"probe", own.error()}};
    }
  });
  const bool page_sets = !c.set.empty();
  if (page_sets) {
    EXPECT_EQ(domain, c.development ? "127.0.0.1" : "localhost");
  }

  // From a frame only its parent's and top's routes reach the shell page; on the page all its own do.
  const bool refused = page_sets;
  const bool reaches = !c.probe_in_frame || (page_sets && c.frame_sets);
  const Caller shell{"main", "main", c.development ? sites.shell.base_url() : "pellum://localhost", true};
  auto outcome = [&](const std::string& command, bool route_reaches) -> Json {
    if (!route_reaches) return "unreachable";
    if (refused) return Json{{"refused", DOMAIN_SET}};
    if (command == SHELL_INFO) return Json{{"answered", shell_info(*state).to_json()}};
    return Json{{"answered", true}};
  };
  ASSERT_TRUE(report.contains("outcomes")) << report.dump();
  expect_route_outcomes(report, outcome, !c.probe_in_frame, reaches);
  if (refused || c.probe_in_frame) {
    EXPECT_EQ(report.dump().find(LOCAL_SECRET()), std::string::npos) << report.dump();
    EXPECT_TRUE(bodies.ran.empty()) << "ran " << bodies.ran.front().first;
  } else {
    EXPECT_TRUE(bodies.ran_any(SHELL_INFO));
    for (const auto& [command, caller] : bodies.ran) EXPECT_EQ(caller.origin, shell.origin) << command;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DocumentDomain,
    testing::Values(DomainCase{"TheDevelopmentPageThatSetIt", true, SET_BY_THE_PAGE, false, false},
                    DomainCase{"TheEmbeddedPageThatSetIt", false, SET_BY_THE_PAGE, false, false},
                    DomainCase{"ThePageWhoseFrameOfItsOriginSetItForIt", true, SET_BY_A_FRAME_OF_ITS_ORIGIN, false, false},
                    DomainCase{"ThePageThatSetItAfterReplacingTheSetter", true, SET_AFTER_REPLACING_THE_SETTER, false, false},
                    DomainCase{"AFrameOfAnotherPortWhenBothSetIt", true, SET_BY_THE_PAGE, true, true},
                    DomainCase{"AFrameOfAnotherPortThatSetsItAlone", true, "", true, true},
                    DomainCase{"ThePageWhoseFrameAloneSetIt", true, "", true, false}),
    [](const auto& info) { return info.param.name; });

struct RepeatedKeyCase {
  std::string name;
  std::string command;
  std::string args;      // as the page sends it, byte for byte
  std::string argument;  // the argument the refusal names
};

void PrintTo(const RepeatedKeyCase& c, std::ostream* os) { *os << c.name; }

class RepeatedKeys : public testing::TestWithParam<RepeatedKeyCase> {};

TEST_P(RepeatedKeys, RefuseTheWholeCallBeforeAnyBodyRuns) {
  const RepeatedKeyCase& c = GetParam();
  Sites sites;
  Bodies bodies;
  Json refused, afterwards;
  auto raw_call = [](Window& main, const std::string& command, const std::string& args) {
    auto answer = probe::run_js(main, "return await new Promise((resolve) => window.__PELLUM_CHANNEL__(" +
                                          Json(command).dump() + ", " + Json(args).dump() +
                                          ", (reply) => resolve(JSON.parse(reply))));");
    return answer ? *answer : Json{{"probe", answer.error()}};
  };
  with_shell(shell_config(sites, false), bodies, std::make_shared<ShellState>(), [&](App&, Window& main) {
    refused = raw_call(main, c.command, c.args);
    ASSERT_TRUE(bodies.ran.empty()) << "ran " << bodies.ran.front().first;
    // The channel is none the worse for it.
    afterwards = raw_call(main, SHELL_INFO, "{}");
  });
  auto strict = json_record::parse_strict(c.args);
  ASSERT_FALSE(strict);
  EXPECT_EQ(refused, (Json{{"err", invalid_args(c.command, c.argument, strict.error())}}));
  EXPECT_EQ(refused.dump().find(LOCAL_SECRET()), std::string::npos);
  EXPECT_TRUE(afterwards.contains("ok")) << afterwards.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RepeatedKeys,
    testing::Values(
        RepeatedKeyCase{"AnArgumentGivenTwice", "browser_pane_visible", R"({"visible":true,"visible":false})", "visible"},
        RepeatedKeyCase{"AKeyTwiceInsideAnArgument", "browser_pane_bounds",
                        R"({"bounds":{"x":0,"y":0,"width":10,"height":10,"x":5}})", "bounds"},
        RepeatedKeyCase{"AKeyTwiceDeepInAPayload", "plugin:event|emit",
                        R"({"event":"e","payload":{"list":[{"a":1},{"b":[{"c":1,"c":1}]}]}})", "payload"},
        RepeatedKeyCase{"AnUnusedArgumentTwiceOnACommandWithoutArguments", SHELL_INFO, R"({"a":1,"a":1})", "a"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pellum::desktop
