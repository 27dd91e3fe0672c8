#include "browser_pane/pane_commands.h"

#include <optional>

#include "browser_pane/bounds.h"
#include "browser_pane/navigation_policy.h"
#include "browser_pane/pane_placement.h"
#include "browser_pane/pane_url.h"

namespace pellum::browser_pane {
namespace {

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

std::expected<Bounds, std::string> bounds_argument(const CommandArgs& args) {
  auto value = args.value("bounds");
  if (!value) return std::unexpected(value.error());
  auto bounds = deserialize_bounds(*value);
  if (!bounds) return std::unexpected(args.invalid("bounds", bounds.error()));
  return *bounds;
}

// Navigate, move, resize, show: the first failure ends it, what came before stays done.
desktop::Result reuse_pane(desktop::Webview& pane, const std::string& url, const Bounds& rect) {
  if (auto ok = pane.navigate(url); !ok) return ok;
  if (auto ok = pane.set_position({rect.x, rect.y}); !ok) return ok;
  if (auto ok = pane.set_size(pane_size(rect)); !ok) return ok;
  return pane.show();
}

desktop::Result create_pane(desktop::App& app, const std::string& url, const Bounds& rect) {
  auto main = app.window(std::string(MAIN_WINDOW_LABEL));
  if (!main) return fail(NO_MAIN_WINDOW);
  desktop::WebviewSettings settings;
  settings.label = std::string(PANE_LABEL);
  settings.url = url;
  settings.position = {rect.x, rect.y};
  settings.size = pane_size(rect);
  // Cookies and storage of pane pages live only as long as the pane.
  settings.ephemeral_data = true;
  // Every navigation is checked, a frame's too (they cannot be told apart when they are asked
  // for); the front end hears only of the addresses the pane's own page goes to.
  settings.on_navigation = pane_may_go_to;
  settings.on_navigated = [&app](const std::string& target) { (void)on_pane_navigation(app, target); };
  auto pane = main->add_child_webview(std::move(settings));
  if (!pane) return fail(pane.error());
  return {};
}

// Main thread: place the pane for an already normalised address.
CommandResult open_on_main(desktop::App& app, const std::string& url, const Bounds& bounds) {
  Bounds rect = pane_rect(app, bounds);
  desktop::Result done = [&] {
    if (auto pane = find_pane(app)) return reuse_pane(*pane, url, rect);
    return create_pane(app, url, rect);
  }();
  if (!done) return std::unexpected(done.error());
  return Json(url);
}

std::optional<std::string_view> action_script(std::string_view action) {
  if (action == "back") return "history.back()";
  if (action == "forward") return "history.forward()";
  if (action == "reload") return "location.reload()";
  return std::nullopt;
}

CommandResult null_or(const desktop::Result& result) {
  if (!result) return std::unexpected(result.error());
  return Json(nullptr);
}

}  // namespace

Task<CommandResult> browser_pane_open(CommandCall call) {
  auto typed = call.args.string("url");
  if (!typed) co_return std::unexpected(typed.error());
  auto bounds = bounds_argument(call.args);
  if (!bounds) co_return std::unexpected(bounds.error());
  auto url = normalize_pane_url(*typed);
  if (!url) co_return std::unexpected(url.error());
  auto place = [&app = call.app, url = *url, bounds = *bounds] { return open_on_main(app, url, bounds); };
  CommandResult placed = co_await runtime::on_main(std::move(place));
  co_return placed;
}

CommandResult browser_pane_navigate(CommandCall& call) {
  auto typed = call.args.string("url");
  if (!typed) return std::unexpected(typed.error());
  // An unusable address is the user's first problem, even without a pane.
  auto url = normalize_pane_url(*typed);
  if (!url) return std::unexpected(url.error());
  auto pane = find_pane(call.app);
  if (!pane) return fail(PANE_NOT_OPEN);
  if (auto ok = pane->navigate(*url); !ok) return std::unexpected(ok.error());
  return Json(*url);
}

CommandResult browser_pane_action(CommandCall& call) {
  auto action = call.args.string("action");
  if (!action) return std::unexpected(action.error());
  auto pane = find_pane(call.app);
  if (!pane) return fail(PANE_NOT_OPEN);
  auto script = action_script(*action);
  if (!script) return std::unexpected("Unknown action: " + *action);
  // Only the hand-over is reported; what the page does with it is its own affair.
  return null_or(pane->eval(std::string(*script)));
}

CommandResult browser_pane_bounds(CommandCall& call) {
  auto bounds = bounds_argument(call.args);
  if (!bounds) return std::unexpected(bounds.error());
  Bounds rect = pane_rect(call.app, *bounds);
  auto pane = find_pane(call.app);
  if (!pane) return Json(nullptr);
  if (auto ok = pane->set_position({rect.x, rect.y}); !ok) return std::unexpected(ok.error());
  return null_or(pane->set_size(pane_size(rect)));
}

CommandResult browser_pane_visible(CommandCall& call) {
  auto visible = call.args.boolean("visible");
  if (!visible) return std::unexpected(visible.error());
  auto pane = find_pane(call.app);
  if (!pane) return Json(nullptr);
  return null_or(*visible ? pane->show() : pane->hide());
}

CommandResult browser_pane_close(CommandCall& call) {
  auto pane = find_pane(call.app);
  if (!pane) return Json(nullptr);
  return null_or(pane->close());
}

}  // namespace pellum::browser_pane
