// The assembled shell in-process on the GTK layer: the main window's page is the embedded front
// end served from the pellum scheme under the configured policy, its commands reach the
// dispatcher, and routes without an asset of their own fall back to the front end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app_context/asset_store.h"
#include "app_context/embedded_config.h"
#include "desktop/gtk/gtk_app.h"
#include "desktop/gtk/probe.h"
#include "shell/assembly.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
using desktop::App;
using desktop::Json;
using desktop::Window;
namespace probe = desktop::gtk::probe;

// Runs `script` in the page until it returns `expected`, or the deadline passes.
bool page_reaches(Window& window, const std::string& script, const Json& expected,
                  std::chrono::milliseconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // A call into a page that is being replaced never returns: try again on the new one soon.
    auto value = probe::run_js(window, script, 2s);
    if (value && *value == expected) return true;
  }
  return false;
}

// The stand-in front end has loaded and its own scripts have run (the bridge is defined by one,
// the status page is revealed by another).
const std::string FRONT_END_RUNNING =
    "document.readyState === 'complete' && typeof window.__PELLUM__ === 'object' && "
    "typeof window.PellumBridge === 'object' && "
    "document.getElementById('main-page') !== null && !document.getElementById('main-page').hidden";

// Runs the shell as `run` assembles it; `body` runs inside setup (after the shell's own) once the
// main window's page has loaded, and the application exits when it is ready. Returns run's status.
int run_shell(std::function<void(App&, Window&)> body) {
  // Nothing from the developer's environment may configure the shell under test.
  unsetenv("VARDIN_BACKEND_BASE_URL");
  // Setup starts the local agent; the test executable has none beside it, so name the stand-in.
  setenv("VARDIN_AGENTD_BIN", PELLUM_BINARY_DIR "/sidecar/vardin-agentd", 1);
  Assembly assembly = assemble();
  auto shell_setup = assembly.handlers.setup;
  assembly.handlers.setup = [shell_setup, body](App& app) -> desktop::Result {
    if (auto done = shell_setup(app); !done) return done;
    auto main = app.window("main");
    if (!main) {
      ADD_FAILURE() << "setup runs without the window main";
    } else if (!page_reaches(*main, "return " + FRONT_END_RUNNING + ";", true)) {
      ADD_FAILURE() << "the front end did not come up in the window main";
    } else {
      body(app, *main);
    }
    return {};
  };
  auto shell_run_event = assembly.handlers.run_event;
  assembly.handlers.run_event = [shell_run_event](App& app, desktop::RunEvent& event) {
    shell_run_event(app, event);
    if (event.kind == desktop::RunEventKind::Ready) app.exit(0);
  };
  return desktop::gtk::run(std::move(assembly.config), std::move(assembly.handlers),
                           assembly.register_states);
}

std::vector<std::string> split_directives(const std::string& policy) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    auto end = std::min(policy.find(';', start), policy.size());
    std::string directive = policy.substr(start, end - start);
    auto first = directive.find_first_not_of(' ');
    auto last = directive.find_last_not_of(' ');
    out.push_back(first == std::string::npos ? "" : directive.substr(first, last - first + 1));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while ((start = text.find_first_not_of(' ', start)) != std::string::npos) {
    auto end = std::min(text.find(' ', start), text.size());
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

TEST(ShellAssembly, MainWindowShowsTheEmbeddedFrontEndFromThePellumScheme) {
  Json page;
  int status = run_shell([&](App&, Window& main) {
    auto seen = probe::run_js(main, R"JS(
      return {
        href: location.href,
        title: document.title,
        scripts: [...document.scripts].map((s) => s.getAttribute('src')),
        bridge: Object.keys(window.PellumBridge),
        mainShown: !document.getElementById('main-page').hidden,
        quickShown: !document.getElementById('quick-page').hidden,
        sections: [...document.querySelectorAll('#main-page h2')].map((h) => h.textContent),
      };)JS");
    ASSERT_TRUE(seen) << seen.error();
    page = *seen;
  });
  EXPECT_EQ(status, 0);
  // Key order is lost on the way out of the page; only the values matter here.
  EXPECT_EQ(nlohmann::json(page), nlohmann::json::parse(R"({
    "href": "pellum://localhost/index.html",
    "title": "Pellum",
    "scripts": ["/bridge.js", "/main.js", "/quick.js"],
    "bridge": ["call", "listen", "show", "run", "route"],
    "mainShown": true,
    "quickShown": false,
    "sections": ["Shell", "Session", "Updates", "Quick launcher", "Links and files", "Activity",
                 "Browser"]
  })"));
}

TEST(ShellAssembly, PageRunsUnderTheConfiguredPolicyWithOnlyItsScriptHashesAdded) {
  Json violation;
  run_shell([&](App&, Window& main) {
    auto seen = probe::run_js(main, R"JS(
      return await new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => {
          if (e.blockedURI === 'inline') resolve({directive: e.effectiveDirective, policy: e.originalPolicy});
        });
        const script = document.createElement('script');
        script.textContent = 'window.inlineRan = true;';
        document.body.appendChild(script);
        // An inserted inline script runs at once when allowed; the violation comes later.
        if (window.inlineRan) resolve({ran: true});
      });)JS");
    ASSERT_TRUE(seen) << seen.error();
    violation = *seen;
  });
  ASSERT_FALSE(violation.contains("ran")) << "an inline script without a hash ran";
  EXPECT_EQ(violation["directive"].get<std::string>().rfind("script-src", 0), 0u) << violation.dump();
  const std::string served = violation["policy"].get<std::string>();
  const std::string configured(CONTENT_SECURITY_POLICY);
  ASSERT_EQ(configured.size(), 427u);

  // Directive by directive the served policy is the configured one, except that script-src
  // carries the page's script hashes after its configured sources.
  auto served_directives = split_directives(served);
  auto configured_directives = split_directives(configured);
  ASSERT_EQ(served_directives.size(), configured_directives.size()) << served;
  ASSERT_EQ(configured_directives.size(), 12u);
  std::vector<std::string> added;
  for (std::size_t i = 0; i < configured_directives.size(); ++i) {
    auto want = split_words(configured_directives[i]);
    auto got = split_words(served_directives[i]);
    ASSERT_GE(got.size(), want.size()) << served_directives[i];
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + want.size()), want);
    if (want.front() == "script-src") added.assign(got.begin() + want.size(), got.end());
    else EXPECT_EQ(got.size(), want.size()) << served_directives[i];
  }
  std::vector<std::string> page_hashes;
  for (auto hash : embedded_asset_store().page_script_hashes("/index.html")) page_hashes.emplace_back(hash);
  EXPECT_FALSE(page_hashes.empty());
  EXPECT_EQ(added, page_hashes);
  for (const auto& hash : added) {
    EXPECT_EQ(hash.size(), 53u) << hash;
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("'")) << hash;
  }
}

struct CommandCase {
  std::string name;
  std::string command;
  std::string shape;  // script over the success value `v`: the part of it the case checks
  Json expected;      // {"ok": shape} or {"err": the rejection}
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class ShellCommands : public testing::TestWithParam<CommandCase> {};

TEST_P(ShellCommands, PageCallIsAnsweredThroughTheCommandChannel) {
  const auto& c = GetParam();
  Json answer;
  run_shell([&](App&, Window& main) {
    auto result = probe::run_js(main, "try { const v = await window.__PELLUM__.core.invoke(" +
                                          Json(c.command).dump() + ", {}); return {ok: (" + c.shape +
                                          ")}; } catch (e) { return {err: e}; }");
    ASSERT_TRUE(result) << result.error();
    answer = *result;
  });
  // Key order is lost on the way out of the page; cases that care check it inside the page.
  EXPECT_EQ(nlohmann::json(answer), nlohmann::json(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ShellCommands,
    testing::Values(
        CommandCase{"UnknownNameIsNotFound", "no_such_command", "v",
                    Json{{"err", "command no_such_command not found"}}},
        CommandCase{"NameWithTrailingBlankIsNotFound", "get_shell_info ", "v",
                    Json{{"err", "command get_shell_info  not found"}}},
        CommandCase{"BackendBootstrapWithoutConfiguration", "get_backend_bootstrap", "v",
                    Json{{"ok", {{"backendBaseUrl", ""}}}}},
        CommandCase{"ShellInfoFieldsInOrder", "get_shell_info",
                    "Object.entries(v).map(([k, x]) => [k, typeof x])",
                    Json{{"ok", Json::parse(R"([["managed", "boolean"], ["agentdUrl", "string"],
                                                 ["localSecret", "string"]])")}}},
        CommandCase{"UpdateChannel", "get_update_channel", "v", Json{{"ok", "stable"}}}),
    [](const auto& info) { return info.param.name; });

TEST(ShellAssembly, RouteWithoutAnAssetOfItsOwnLoadsTheFrontEnd) {
  bool loaded = false;
  Json page;
  run_shell([&](App&, Window& main) {
    ASSERT_TRUE(main.navigate("pellum://localhost/settings"));
    loaded = page_reaches(
        main, "return location.href === 'pellum://localhost/settings' && " + FRONT_END_RUNNING + ";", true);
    auto seen = probe::run_js(main, "return {title: document.title, "
                                    "heading: document.querySelector('#main-page h1').textContent};");
    ASSERT_TRUE(seen) << seen.error();
    page = *seen;
  });
  EXPECT_TRUE(loaded);
  EXPECT_EQ(nlohmann::json(page), (nlohmann::json{{"title", "Pellum"}, {"heading", "Pellum"}}));
}

}  // namespace
}  // namespace pellum
