// Menus as menu bars, set from a real page through the channel: the bar above the page in its
// window (or in every window), clicked with the pointer and its accelerators pressed at the
// keyboard under the test display, changed, closed and outlived.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/gtk/probe.h"
#include "probe_pages.h"
#include "served_commands_app.h"

namespace pellum::desktop::menu_bar_test {
namespace {

using namespace std::chrono_literals;
namespace probe = gtk::probe;
using test::js;
using test::page_call;
using test::page_reaches;
using test::xdotool;

const std::string PAGE = "<!doctype html><html><body>bars</body></html>";

AppConfig bar_config(std::vector<std::string> labels = {"main"}) {
  std::vector<WindowSettings> windows;
  for (const auto& label : labels) windows.push_back(test::app_window(label));
  return test::page_config(std::move(windows), PAGE);
}

// Keeps the page's clicks in window.clicks and makes window.bar, a menu of
//   [File: Second (Check, Ctrl+K)] [First]
void make_bar_menu(Window& page) {
  auto made = js(page, R"JS(
    window.clicks = [];
    await window.__PELLUM__.event.listen('menu-event', (e) => window.clicks.push(e.payload));
    const m = window.__PELLUM__.menu;
    window.bar = await m.new('Menu', {id: 'bar', items: [
      {kind: 'Submenu', id: 'file', text: 'File', items: [
        {kind: 'Check', id: 'second', text: 'Second', accelerator: 'Ctrl+K'}]},
      {kind: 'MenuItem', id: 'first', text: 'First'}]});
    return window.bar;)JS");
  ASSERT_TRUE(made.contains("rid")) << made.dump();
}

// Room the bar takes above the window's own web view; 0 without one.
int bar_height(Window& window) {
  auto facts = window.facts();
  return facts && !facts->webviews.empty() ? facts->webviews.front().position.y : -1;
}

bool shows_bar(Window& window) {
  return probe::poll_until([&] { return bar_height(window) > 0; }, 10s);
}

// The bar's pixels, to see it drawn anew.
std::vector<std::uint32_t> bar_pixels(Window& window) {
  auto pixels = probe::window_pixels(window);
  const int height = bar_height(window);
  if (!pixels || height <= 0) return {};
  return {pixels->rgb.begin(), pixels->rgb.begin() + static_cast<std::ptrdiff_t>(height) * pixels->width};
}

// A click on the bar's first entry, 12 pixels into it, with the pointer brought there from the
// page below as a hand brings it, and the button held down for a moment.
void click_first_entry(Window& window) {
  auto facts = window.facts();
  ASSERT_TRUE(facts);
  const int x = facts->inner_position.x + 12, y = facts->inner_position.y + bar_height(window) / 2;
  ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(x + 50), std::to_string(y + 100)}), 0);
  ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}), 0);
  ASSERT_EQ(xdotool({"mousedown", "1", "sleep", "0.1", "mouseup", "1"}), 0);
}

bool clicked(Window& page, int count) { return page_reaches(page, "return window.clicks.length;", count, 10s); }

Json click_of(Window& page, int index) { return js(page, "return window.clicks[" + std::to_string(index) + "];"); }

void focus(Window& window) {
  ASSERT_EQ(xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + window.label() + "$", "windowactivate",
                     "--sync", "%1"}),
            0);
  ASSERT_TRUE(probe::poll_until([&] { return window.is_focused(); }, 10s));
}

// Ctrl+K as fingers press it: Ctrl held, K pressed and let go after a moment, then Ctrl.
void press_ctrl_k() {
  ASSERT_EQ(xdotool({"keydown", "ctrl", "sleep", "0.1", "keydown", "k", "sleep", "0.1", "keyup", "k", "sleep", "0.05",
                     "keyup", "ctrl"}),
            0);
}

TEST(MenuBar, TheWindowsMenuIsABarAboveThePageReportingClicksAndAccelerators) {
  test::with_served_commands(bar_config(), [](App& app) {
    auto page = app.window("main");
    ASSERT_TRUE(page);
    const Json before = js(*page, "return {inner: await window.__PELLUM__.core.invoke('plugin:window|inner_size', {}),"
                                  " height: window.innerHeight};");
    make_bar_menu(*page);
    EXPECT_EQ(page_call(*page, "window.__PELLUM__.menu.setAsWindowMenu(window.bar.rid)"), (Json{{"ok", nullptr}}));
    ASSERT_TRUE(shows_bar(*page));
    const int bar = bar_height(*page);
    // The window keeps its size; the page and its web view give the bar their room.
    EXPECT_TRUE(page_reaches(*page, "return window.innerHeight;", before["height"].get<int>() - bar));
    auto sizes = js(*page, "const c = window.__PELLUM__.core;"
                           "return {inner: await c.invoke('plugin:window|inner_size', {}),"
                           "        at: await c.invoke('plugin:webview|webview_position', {}),"
                           "        size: await c.invoke('plugin:webview|webview_size', {})};");
    EXPECT_EQ(nlohmann::json(sizes["inner"]), nlohmann::json(before["inner"]));
    EXPECT_EQ(nlohmann::json(sizes["at"]), (nlohmann::json{{"x", 0}, {"y", bar}}));
    EXPECT_EQ(nlohmann::json(sizes["size"]), (nlohmann::json{{"width", 400}, {"height", 300 - bar}}));

    // Clicked open and chosen at the keyboard, as a popup's entries are.
    click_first_entry(*page);
    ASSERT_EQ(xdotool({"key", "--delay", "50", "Down", "Return"}), 0);
    ASSERT_TRUE(clicked(*page, 1)) << js(*page, "return window.clicks;").dump();
    EXPECT_EQ(nlohmann::json(click_of(*page, 0)), (nlohmann::json{{"id", "second"}, {"checked", true}}));

    // The accelerator, twice with a pause between, while the window has the focus.
    focus(*page);
    press_ctrl_k();
    ASSERT_TRUE(clicked(*page, 2)) << js(*page, "return window.clicks;").dump();
    press_ctrl_k();
    ASSERT_TRUE(clicked(*page, 3)) << js(*page, "return window.clicks;").dump();
    EXPECT_EQ(nlohmann::json(click_of(*page, 1)), (nlohmann::json{{"id", "second"}, {"checked", false}}));
    EXPECT_EQ(nlohmann::json(click_of(*page, 2)), (nlohmann::json{{"id", "second"}, {"checked", true}}));

    // Changed after it was set: the bar shows the menu as it is now.
    const auto drawn = bar_pixels(*page);
    EXPECT_EQ(page_call(*page, "window.__PELLUM__.menu.prepend(window.bar.rid, {kind: 'MenuItem', id: 'new', text: 'New'})"),
              (Json{{"ok", nullptr}}));
    ASSERT_TRUE(probe::poll_until([&] { return bar_pixels(*page) != drawn; }, 10s));
    click_first_entry(*page);
    ASSERT_TRUE(clicked(*page, 4)) << js(*page, "return window.clicks;").dump();
    EXPECT_EQ(click_of(*page, 3), (Json{{"id", "new"}}));
    EXPECT_EQ(bar_height(*page), bar);

    // Set again: the same bar, answered with itself.
    const nlohmann::json self{{"ok", {{"rid", js(*page, "return window.bar.rid;")}, {"id", "bar"}}}};
    EXPECT_EQ(nlohmann::json(page_call(*page, "window.__PELLUM__.menu.setAsWindowMenu(window.bar.rid)")), self);
    EXPECT_EQ(nlohmann::json(page_call(*page, "window.__PELLUM__.menu.setAsWindowMenu(window.bar.rid, 'main')")), self);
  });
}

TEST(MenuBar, AMenuOutlivesItsIdInTheBarAndGoesWithItsWindow) {
  test::with_served_commands(bar_config({"main", "quick"}), [](App& app) {
    auto main = app.window("main");
    auto quick = app.window("quick");
    ASSERT_TRUE(main && quick);
    make_bar_menu(*main);
    const Json rid = js(*main, "return window.bar.rid;");
    std::weak_ptr<Resource> menu = app.resources().find(rid.get<ResourceTable::Id>());
    ASSERT_FALSE(menu.expired());

    // Set on the other application window; its clicks reach every page.
    EXPECT_EQ(page_call(*main, "window.__PELLUM__.menu.setAsWindowMenu(window.bar.rid, 'quick')"), (Json{{"ok", nullptr}}));
    ASSERT_TRUE(shows_bar(*quick));
    EXPECT_EQ(bar_height(*main), 0);
    EXPECT_EQ(page_call(*main, "window.__PELLUM__.menu.close(window.bar.rid)"), (Json{{"ok", nullptr}}));
    focus(*quick);
    press_ctrl_k();
    ASSERT_TRUE(clicked(*main, 1)) << js(*main, "return window.clicks;").dump();
    EXPECT_EQ(nlohmann::json(click_of(*main, 0)), (nlohmann::json{{"id", "second"}, {"checked", true}}));

    // The window goes, and the menu nobody holds any more with it.
    ASSERT_TRUE(quick->close());
    quick.reset();
    ASSERT_TRUE(probe::poll_until([&] { return !app.window("quick") && menu.expired(); }, 10s));
    auto other = page_call(*main, "window.__PELLUM__.menu.new('Menu', {items: [{kind: 'MenuItem', text: 'x'}]})");
    ASSERT_TRUE(other.contains("ok")) << other.dump();
    const std::string other_rid = other["ok"]["rid"].dump();
    EXPECT_EQ(page_call(*main, "window.__PELLUM__.menu.setAsWindowMenu(" + other_rid + ", 'quick')"),
              (Json{{"err", "window with label `quick` not found"}}));
    EXPECT_EQ(page_call(*main, "window.__PELLUM__.menu.append(" + other_rid + ", {kind: 'MenuItem', text: 'y'})"),
              (Json{{"ok", nullptr}}));
    EXPECT_EQ(page_call(*main, "window.__PELLUM__.path.join('a', 'b')"), (Json{{"ok", "a/b"}}));
  });
}

TEST(MenuBar, TheApplicationsMenuIsTheBarOfEveryWindowWithoutOneOfItsOwn) {
  test::with_served_commands(bar_config(), [](App& app) {
    auto page = app.window("main");
    ASSERT_TRUE(page);
    make_bar_menu(*page);
    auto answers = js(*page, R"JS(
      const m = window.__PELLUM__.menu;
      window.own = await m.new('Menu', {id: 'own', items: [{kind: 'MenuItem', id: 'mine', text: 'Mine'}]});
      const first = await m.setAsAppMenu(window.bar.rid);
      window.later = await m.new('Menu', {id: 'later'});
      const second = await m.setAsAppMenu(window.later.rid);
      const back = await m.setAsAppMenu(window.bar.rid);
      return {first, second, back: back.id};)JS");
    EXPECT_EQ(nlohmann::json(answers), nlohmann::json::parse(
                                           R"({"first": null, "second": {"rid": )" + js(*page, "return window.bar.rid;").dump() +
                                           R"(, "id": "bar"}, "back": "later"})"));
    ASSERT_TRUE(shows_bar(*page));

    // A window opened later has it too.
    auto later = app.create_window(test::app_window("later"));
    ASSERT_TRUE(later);
    ASSERT_TRUE(shows_bar(**later));
    EXPECT_EQ(bar_height(**later), bar_height(*page));

    // A window's own menu goes before the application's.
    const auto drawn = bar_pixels(*page);
    EXPECT_EQ(page_call(*page, "window.__PELLUM__.menu.setAsWindowMenu(window.own.rid)"), (Json{{"ok", nullptr}}));
    ASSERT_TRUE(probe::poll_until([&] { return bar_pixels(*page) != drawn; }, 10s));
    click_first_entry(*page);
    ASSERT_TRUE(clicked(*page, 1)) << js(*page, "return window.clicks;").dump();
    EXPECT_EQ(click_of(*page, 0), (Json{{"id", "mine"}}));
    EXPECT_TRUE(shows_bar(**later));
    ASSERT_TRUE((*later)->close());
  });
}

// Nearly the largest menu a page may build, as a bar, changed in a burst: the shell answers
// throughout, and the bar shows the menu as it is after the last change.
TEST(MenuBar, ABarOfThousandsOfEntriesChangedInABurstLeavesTheShellAnswering) {
  test::with_served_commands(bar_config(), [](App& app) {
    auto page = app.window("main");
    ASSERT_TRUE(page);
    make_bar_menu(*page);
    auto burst = js(*page, R"JS(
      const m = window.__PELLUM__.menu;
      const many = () => Array.from({length: 990}, (_, i) => ({kind: 'MenuItem', text: 'entry ' + i}));
      const big = await m.new('Menu', {items: [{kind: 'MenuItem', id: 'go', text: 'Go'},
        ...Array.from({length: 5}, (_, i) => ({kind: 'Submenu', text: 'Sub ' + i, items: many()}))]});
      window.big = big;
      await m.setAsWindowMenu(big.rid);
      const go = await m.get(big.rid, 'go');
      const calls = [];
      for (let i = 0; i < 300; ++i) {
        calls.push(m.setText(go.rid, 'Go ' + i));
        calls.push(m.setAccelerator(go.rid, i % 2 === 0 ? 'Ctrl+G' : null));
        if (i === 150) calls.push(window.__PELLUM__.path.join('a', 'b'));
      }
      const answers = await Promise.all(calls);
      await m.prepend(big.rid, {kind: 'MenuItem', id: 'last', text: 'Last'});
      return {joined: answers.filter((a) => typeof a === 'string'), text: await m.text(go.rid)};)JS");
    EXPECT_EQ(nlohmann::json(burst), nlohmann::json::parse(R"({"joined": ["a/b"], "text": "Go 299"})"));
    ASSERT_TRUE(shows_bar(*page));
    // Until the bar is built anew a click may still reach the entry the last change moved on.
    EXPECT_TRUE(probe::poll_until([&] {
      click_first_entry(*page);
      return page_reaches(*page, "return window.clicks.length > 0 && window.clicks[window.clicks.length - 1].id;",
                          "last", 2s);
    }, 30s)) << js(*page, "return window.clicks;").dump();
  });
}

TEST(MenuBar, WhatIsNoMenuOrNoWindowOfThePagesIsRefused) {
  test::with_served_commands(bar_config(), [](App& app) {
    auto page = app.window("main");
    ASSERT_TRUE(page);
    auto made = js(*page, R"JS(
      const m = window.__PELLUM__.menu;
      const item = await m.new('MenuItem', {text: 'i'});
      const sub = await m.new('Submenu', {text: 's'});
      const image = await window.__PELLUM__.image.new([1, 2, 3, 4], 1, 1);
      const closed = await m.new('Menu');
      await m.close(closed.rid);
      const deep = await m.new('Menu');
      let at = await m.new('Submenu');
      await m.append(deep.rid, at.rid);
      for (let i = 0; i < 17; ++i) { const s = await m.new('Submenu'); await m.append(at.rid, s.rid); at = s; }
      const menu = await m.new('Menu');
      return {item: item.rid, sub: sub.rid, image: image.rid, closed: closed.rid, deep: deep.rid, menu: menu.rid};)JS");
    ASSERT_TRUE(made.contains("item")) << made.dump();
    auto rid = [&](const char* name) { return made[name].dump(); };
    struct Refused {
      std::string expression;
      std::string error;
    };
    for (const auto& c : std::vector<Refused>{
             {"m.setAsWindowMenu(" + rid("item") + ")", "resource id " + rid("item") + " is a menu item, not a menu"},
             {"m.setAsAppMenu(" + rid("item") + ")", "resource id " + rid("item") + " is a menu item, not a menu"},
             {"m.setAsWindowMenu(" + rid("sub") + ")", "resource id " + rid("sub") + " is a submenu, not a menu"},
             {"m.setAsWindowMenu(" + rid("image") + ")", "resource id " + rid("image") + " is a image, not a menu"},
             {"m.setAsAppMenu(" + rid("closed") + ")",
              "resource id " + rid("closed") + " is not open (never made, or closed)"},
             {"m.setAsWindowMenu(4000000000)", "resource id 4000000000 is not open (never made, or closed)"},
             {"m.setAsWindowMenu('one')",
              "invalid args `rid` for command `set_as_window_menu`: invalid type: string \"one\", expected an integer"},
             {"m.setAsAppMenu(0)",
              "invalid args `rid` for command `set_as_app_menu`: invalid value: integer `0`, expected an integer from 1 to 4294967295"},
             {"m.setAsWindowMenu(" + rid("menu") + ", 7)",
              "invalid args `window` for command `set_as_window_menu`: invalid type: integer `7`, expected a string"},
             {"m.setAsWindowMenu(" + rid("menu") + ", 'nobody')", "window with label `nobody` not found"},
             {"m.setAsWindowMenu(" + rid("deep") + ")",
              "the menu is too large to show: at most 5000 entries, 1000 in one menu, 16 submenus deep"},
         }) {
      auto answer = page_call(*page, "(() => { const m = window.__PELLUM__.menu; return " + c.expression + "; })()");
      EXPECT_EQ(answer, (Json{{"err", c.error}})) << c.expression;
    }
    EXPECT_EQ(bar_height(*page), 0);
  });
}

}  // namespace
}  // namespace pellum::desktop::menu_bar_test
