// The image, resources, menu and tray areas as a page uses them: real GTK windows and WebKit
// pages calling through the command channel, answered by the shell's own plugins and capability
// table. Menus are driven with key presses at the pointer; page tray icons are read and clicked
// over D-Bus the way an indicator host does, through a status-notifier watcher of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app_context/capability.h"
#include "desktop/gtk/gtk_app.h"
#include "desktop/gtk/probe.h"
#include "fixtures/process.h"
#include "fixtures/temp_home.h"
#include "probe_pages.h"
#include "shell/plugins.h"
#include "status_notifier.h"

namespace pellum::desktop {
namespace {

using namespace std::chrono_literals;
namespace probe = gtk::probe;
using test::invoke_from;
using test::js;
using test::page_call;
using test::page_reaches;

// The page shown in the window "main"; the document has a title and body text but no script of its
// own.
const std::string PAGE = "<!doctype html><html><head><title>areas</title></head><body>areas</body></html>";

// Runs `body` with a window "main" on a shell page once the application is ready, then exits.
void with_shell_page(const std::function<void(App&, Window&)>& body) {
  // The page is served with the content policy "default-src 'self'", so the area calls must work
  // under that policy.
  AppConfig config = test::page_config({test::app_window("main")}, PAGE, "default-src 'self'");
  Handlers handlers;
  // Page calls are checked by the shell's capability table and answered by the shell plugins, with
  // the framework areas appended after them.
  handlers.capability = capability_allows;
  handlers.plugins = shell_plugins();
  for (auto& area : framework_areas()) handlers.plugins.push_back(std::move(area));
  // body is captured by reference; gtk::run returns only after the loop ends, so the reference is
  // still valid each time this handler runs.
  handlers.run_event = [&body](App& app, RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    auto main = app.window("main");
    // Waits until the document has finished loading and window.__PELLUM__.menu exists, so body
    // never calls into a half-built interface.
    if (main && page_reaches(*main, "return document.readyState === 'complete' && !!window.__PELLUM__.menu;", true))
      body(app, *main);
    else
      ADD_FAILURE() << "the page never got its interface";
    // The exit request is made whether body succeeded, failed an assertion (which only returns
    // from body) or never ran, so a failure never leaves the loop running.
    app.exit(0);
  };
  gtk::run(std::move(config), std::move(handlers));
}

// When there is no error, the text is "no error: " plus the whole answer, so a comparison that
// fails shows what came back.
std::string error_of(const Json& answer) {
  return answer.contains("err") ? answer["err"].get<std::string>() : "no error: " + answer.dump();
}

// A w x h PNG of one colour, drawn and encoded by the page itself.
std::string png_bytes_script(int w, int h) {
  // This fragment ends with `bytes` in scope and returns nothing; each caller appends its own
  // statements. For example, (3, 2) gives a PNG of six pixels, each rgb(10, 20, 30) at full alpha.
  return "const c = document.createElement('canvas'); c.width = " + std::to_string(w) + "; c.height = " +
         std::to_string(h) + "; const g = c.getContext('2d'); g.fillStyle = 'rgb(10, 20, 30)'; g.fillRect(0, 0, " +
         std::to_string(w) + ", " + std::to_string(h) + ");"
         "const blob = await new Promise((r) => c.toBlob(r, 'image/png'));"
         "const bytes = new Uint8Array(await blob.arrayBuffer());";
}

TEST(ImageArea, ImagesArePixelsHeldByIdUntilClosed) {
  with_shell_page([](App&, Window& page) {
    // Eight RGBA bytes describe a 2 x 1 image: pixel one is (1, 2, 3, 255) and pixel two is (4, 5,
    // 6, 128).
    auto made = page_call(page, "window.__PELLUM__.image.new([1, 2, 3, 255, 4, 5, 6, 128], 2, 1)");
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const int rid = made["ok"]["rid"];
    EXPECT_EQ(made["ok"]["width"], 2);
    EXPECT_EQ(made["ok"]["height"], 1);
    // The bytes come back exactly as they were given, including the alpha of 128.
    EXPECT_EQ(js(page, "return Array.from(await window.__PELLUM__.image.rgba(" + std::to_string(rid) + "));"),
              Json::parse("[1, 2, 3, 255, 4, 5, 6, 128]"));
    EXPECT_EQ(page_call(page, "window.__PELLUM__.image.size(" + std::to_string(rid) + ")")["ok"],
              (Json{{"width", 2}, {"height", 1}}));

    // Decoding the page's 3 x 2 PNG must give 6 pixels of (10, 20, 30, 255), which is the 24
    // values built below.
    auto decoded = js(page, png_bytes_script(3, 2) +
                                "const image = await window.__PELLUM__.image.fromBytes(bytes);"
                                "return {image, rgba: Array.from(await window.__PELLUM__.image.rgba(image.rid))};");
    ASSERT_TRUE(decoded.contains("image")) << decoded.dump();
    EXPECT_EQ(decoded["image"]["width"], 3);
    EXPECT_EQ(decoded["image"]["height"], 2);
    Json pixels = Json::array();
    for (int i = 0; i < 6; ++i)
      for (int v : {10, 20, 30, 255}) pixels.push_back(v);
    EXPECT_EQ(decoded["rgba"], pixels);

    // Closing succeeds once; after that, a second close and a size query on the same id both give
    // the same "not open" error.
    EXPECT_EQ(page_call(page, "window.__PELLUM__.resources.close(" + std::to_string(rid) + ")"), (Json{{"ok", nullptr}}));
    const std::string gone = "resource id " + std::to_string(rid) + " is not open (never made, or closed)";
    EXPECT_EQ(error_of(page_call(page, "window.__PELLUM__.resources.close(" + std::to_string(rid) + ")")), gone);
    EXPECT_EQ(error_of(page_call(page, "window.__PELLUM__.image.size(" + std::to_string(rid) + ")")), gone);
    // 4000000000 does not fit a signed 32-bit integer but is below the u32 limit, so it is
    // accepted as an id and reported as not open rather than as bad arguments.
    EXPECT_EQ(error_of(page_call(page, "window.__PELLUM__.image.rgba(4000000000)")),
              "resource id 4000000000 is not open (never made, or closed)");
  });
}

TEST(ImageArea, FilesAreReadOffTheMainThreadWithinTheirBounds) {
  test::TempDir dir("image-files");
  const auto png = dir / "dot.png";
  const auto fifo = dir / "pipe.png";
  const auto huge = dir / "huge.png";
  // A FIFO exists at the path but is not a regular file; the refusal expected below shows the
  // reader checks this before it reads anything.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  { std::ofstream create(huge); }
  // 17 MiB is 17825792 bytes, which is above the 16 MiB (16777216 byte) limit quoted in the
  // expected error; the file's content is never written.
  std::filesystem::resize_file(huge, 17 * 1024 * 1024);
  with_shell_page([&](App&, Window& page) {
    // A real PNG, as the page's own canvas encodes it.
    auto bytes = js(page, png_bytes_script(4, 4) + "return Array.from(bytes);");
    ASSERT_TRUE(bytes.is_array()) << bytes.dump();
    {
      std::ofstream out(png, std::ios::binary);
      // Each JSON number from the page is written out as one byte, giving the PNG exactly as the
      // canvas encoded it.
      for (const auto& b : bytes) out.put(static_cast<char>(b.get<int>()));
    }
    auto read = page_call(page, "window.__PELLUM__.image.fromPath(" + Json(png.string()).dump() + ")");
    ASSERT_TRUE(read.contains("ok")) << read.dump();
    EXPECT_EQ(read["ok"]["width"], 4);

    struct Refused {
      std::string expression;
      std::string error;
    };
    // The three refusals are a path that is not a file, a file over the size limit, and a missing
    // file, whose message ends in the system's error text.
    for (const auto& c : std::vector<Refused>{
             {"window.__PELLUM__.image.fromPath(" + Json(fifo.string()).dump() + ")", fifo.string() + " is not a file"},
             {"window.__PELLUM__.image.fromPath(" + Json(huge.string()).dump() + ")",
              "the image is 17825792 bytes, more than 16777216"},
             {"window.__PELLUM__.image.fromPath(" + Json((dir / "none.png").string()).dump() + ")",
              "cannot open " + (dir / "none.png").string() + ": No such file or directory"},
         }) {
      EXPECT_EQ(error_of(page_call(page, c.expression)), c.error) << c.expression;
    }
  });
}

TEST(ImageArea, MalformedOversizedAndWrongImagesAreRefusedWithTheirReason) {
  with_shell_page([](App&, Window& page) {
    // 1100 x 1000 is 1,100,000 pixels, which is above the limit of 1048576 (1024 x 1024).
    auto over = js(page, png_bytes_script(1100, 1000) +
                             "try { return {ok: await window.__PELLUM__.image.fromBytes(bytes)}; }"
                             "catch (e) { return {err: e}; }");
    EXPECT_EQ(error_of(over), "the image is 1100 x 1000 pixels, more than 1048576");

    // The first 60 bytes of a 64 x 64 PNG are too short to decode, so only the prefix of the error
    // is checked; the decoder's reason follows it.
    auto cut = js(page, png_bytes_script(64, 64) +
                            "try { return {ok: await window.__PELLUM__.image.fromBytes(bytes.slice(0, 60))}; }"
                            "catch (e) { return {err: e}; }");
    EXPECT_TRUE(error_of(cut).starts_with("the image cannot be read: ")) << cut.dump();

    struct Refused {
      std::string expression;
      std::string error;
    };
    // Matched with starts_with, because messages such as the decoder's reason for [1, 2, 3, 4]
    // carry further text after the prefix.
    for (const auto& c : std::vector<Refused>{
             {"window.__PELLUM__.image.fromBytes([1, 2, 3, 4])", "the image cannot be read: "},
             {"window.__PELLUM__.image.fromBytes([])", "the image is empty"},
             {"window.__PELLUM__.image.fromBytes([256])",
              "invalid args `bytes` for command `from_bytes`: invalid value: integer `256`, expected u8"},
             {"window.__PELLUM__.image.new([1, 2, 3], 1, 1)",
              "invalid args `rgba` for command `new`: 3 bytes for 1 x 1 pixels, expected 4"},
             {"window.__PELLUM__.image.new([], 0, 1)",
              "invalid args `width` for command `new`: invalid value: integer `0`, expected an integer from 1 to 1048576"},
             {"window.__PELLUM__.image.new([], 1024, 1025)",
              "invalid args `width` for command `new`: the image would be 1049600 pixels, more than 1048576"},
             {"window.__PELLUM__.core.invoke('plugin:image|size', {rid: 'one'})",
              "invalid args `rid` for command `size`: invalid type: string \"one\", expected an integer"},
             {"window.__PELLUM__.core.invoke('plugin:resources|close', {rid: -1})",
              "invalid args `rid` for command `close`: invalid value: integer `-1`, expected an integer from 1 to 4294967295"},
         }) {
      // The call on the next line runs again only when the expectation fails, so that the actual
      // error gets printed.
      EXPECT_TRUE(error_of(page_call(page, c.expression)).starts_with(c.error))
          << c.expression << ": " << error_of(page_call(page, c.expression));
    }
    // Resource ids are shared across the areas, so a menu's id given to an image call is refused
    // with the kind it really has.
    auto menu = page_call(page, "window.__PELLUM__.menu.new('Menu')");
    EXPECT_EQ(error_of(page_call(page, "window.__PELLUM__.image.size(" + menu["ok"]["rid"].dump() + ")")),
              "resource id " + menu["ok"]["rid"].dump() + " is a menu, not an image");
  });
}

// ---- menus --------------------------------------------------------------------------------

void press(const std::vector<std::string>& keys) {
  // xdotool waits 50 ms between the keys, so each key reaches the menu as a separate press.
  std::vector<std::string> arguments{"key", "--delay", "50"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  test::Process xdotool({.program = "/usr/bin/xdotool", .arguments = arguments});
  // The main loop keeps iterating while xdotool runs, because the popped-up menu is served by this
  // loop and must react to the keys; its exit status is checked afterwards.
  ASSERT_TRUE(probe::iterate_until([&] { return !xdotool.running(); }, 20s));
  EXPECT_EQ(xdotool.wait_exit(1s), 0) << xdotool.output();
}

TEST(MenuArea, APoppedUpMenuReportsTheClickedEntryToThePageAndTurnsItsCheck) {
  with_shell_page([](App&, Window& page) {
    // Three entries are made: a plain item, a check item, and a disabled item; the first two
    // record their click events in window.clicks.
    auto made = js(page, R"JS(
      window.clicks = [];
      const keep = (e) => window.clicks.push(e);
      const menu = await window.__PELLUM__.menu.new('Menu', {items: [
        {kind: 'MenuItem', id: 'first', text: 'First', action: keep},
        {kind: 'Check', id: 'second', text: 'Second', action: keep},
        {kind: 'MenuItem', id: 'off', text: 'Off', enabled: false, action: keep}]});
      window.menuRid = menu.rid;
      await window.__PELLUM__.menu.popup(menu.rid, {x: 20, y: 20});
      return menu;)JS");
    ASSERT_TRUE(made.contains("rid")) << made.dump();
    // Down moves to "First" and Return activates it; the page then receives {id: "first"} and no
    // checked field.
    press({"Down", "Return"});
    ASSERT_TRUE(page_reaches(page, "return window.clicks.length;", 1)) << js(page, "return window.clicks;").dump();
    EXPECT_EQ(js(page, "return window.clicks[0];"), (Json{{"id", "first"}}));

    // The second popup is given no position; it must still succeed.
    ASSERT_EQ(page_call(page, "window.__PELLUM__.menu.popup(window.menuRid)"), (Json{{"ok", nullptr}}));
    // Two presses of Down reach "Second"; activating it turns its check on, so the event carries
    // checked: true.
    press({"Down", "Down", "Return"});
    ASSERT_TRUE(page_reaches(page, "return window.clicks.length;", 2));
    EXPECT_EQ(nlohmann::json(js(page, "return window.clicks[1];")), (nlohmann::json{{"id", "second"}, {"checked", true}}));
    // get finds the entry by its id and returns it with a rid of its own, which isChecked then
    // reads.
    auto second = page_call(page, "window.__PELLUM__.menu.get(window.menuRid, 'second')");
    EXPECT_EQ(page_call(page, "window.__PELLUM__.menu.isChecked(" + second["ok"]["rid"].dump() + ")"),
              (Json{{"ok", true}}));
  });
}

// The order is: prepend places "line" first, and insert at index 1 places "c" after it, giving
// line, c, a, s. removeAt(0) takes out "line" and remove takes out "s". An unknown id, an index
// past the end and the help-menu call each give null here.
TEST(MenuArea, EntriesAreReadChangedAndTakenOutById) {
  with_shell_page([](App&, Window& page) {
    auto answer = js(page, R"JS(
      const m = window.__PELLUM__.menu;
      const menu = await m.new('Menu', {id: 'top'});
      const item = await m.new('MenuItem', {id: 'a', text: 'A', accelerator: 'Ctrl+K'});
      const sub = await m.new('Submenu', {id: 's', text: 'S', items: [{kind: 'Predefined', item: 'Copy'}]});
      await m.append(menu.rid, [item.rid, sub.rid]);
      await m.prepend(menu.rid, {kind: 'Predefined', item: 'Separator', id: 'line'});
      await m.insert(menu.rid, [{kind: 'Check', id: 'c', text: 'C', checked: true}], 1);
      await m.setText(item.rid, 'A2');
      await m.setEnabled(item.rid, false);
      const listed = (await m.items(menu.rid)).map((e) => e.id + ':' + e.kind);
      const removed = await m.removeAt(menu.rid, 0);
      await m.remove(menu.rid, sub.rid);
      const subItems = await m.items(sub.rid);
      return {listed, removed: removed.id, after: (await m.items(menu.rid)).map((e) => e.id),
              text: await m.text(item.rid), enabled: await m.isEnabled(item.rid),
              copy: await m.text(subItems[0].rid), missing: await m.get(menu.rid, 'nothing'),
              past: await m.removeAt(menu.rid, 10), sameRid: (await m.get(menu.rid, 'a')).rid === item.rid,
              mac: await m.setAsHelpMenuForNSApp(menu.rid)};)JS");
    EXPECT_EQ(nlohmann::json(answer), nlohmann::json::parse(R"({
      "listed": ["line:Predefined", "c:Check", "a:MenuItem", "s:Submenu"], "removed": "line", "after": ["c", "a"],
      "text": "A2", "enabled": false, "copy": "Copy", "missing": null, "past": null, "sameRid": true, "mac": null})"));
  });
}

TEST(MenuArea, MenusBeyondTheLimitsOrHoldingThemselvesAreRefused) {
  with_shell_page([](App&, Window& page) {
    struct Refused {
      std::string name;
      std::string script;
      std::string error;
    };
    // Each script runs in a try block; the errors are matched with find, because some messages
    // begin with a resource id that changes from run to run.
    for (const auto& c : std::vector<Refused>{
             {"a hundred thousand entries in one menu",
              "await m.new('Menu', {items: Array.from({length: 100000}, (_, i) => ({kind: 'MenuItem', text: 'x' + i}))});",
              "invalid args `items` for command `new`: 100000 entries, more than 1000 in one menu"},
             {"seventeen submenus deep",
              "let inner = {kind: 'MenuItem', text: 'leaf'};"
              "for (let i = 0; i < 17; ++i) inner = {kind: 'Submenu', text: 's' + i, items: [inner]};"
              "await m.new('Menu', {items: [inner]});",
              "invalid args `items` for command `new`: submenus nested more than 16 deep"},
             {"deep by wrapping",
              "let at = await m.new('Submenu');"
              "for (let i = 0; i < 17; ++i) { const s = await m.new('Submenu'); await m.append(s.rid, at.rid); at = s; }",
              "the menu would be too large: at most 5000 entries, 16 submenus deep"},
             // Each append is one level below the last: only showing it sees the whole depth.
             {"deep by appending",
              "const top = await m.new('Menu'); let at = await m.new('Submenu'); await m.append(top.rid, at.rid);"
              "for (let i = 0; i < 17; ++i) { const s = await m.new('Submenu'); await m.append(at.rid, s.rid); at = s; }"
              "await m.popup(top.rid);",
              "the menu is too large to show: at most 5000 entries, 1000 in one menu, 16 submenus deep"},
             {"more than five thousand in all",
              "const top = await m.new('Menu');"
              "for (let i = 0; i < 6; ++i) await m.append(top.rid, {kind: 'Submenu', items:"
              "  Array.from({length: 1000}, () => ({kind: 'MenuItem', text: 'x'}))});",
              "the menu would be too large: at most 5000 entries, 16 submenus deep"},
             {"itself", "const s = await m.new('Submenu'); await m.append(s.rid, s.rid);", "a submenu cannot hold itself"},
             {"its parent", "const a = await m.new('Submenu'); const b = await m.new('Submenu', {items: [{rid: a.rid}]});"
                            "await m.append(a.rid, b.rid);", "a submenu cannot hold itself"},
             {"a menu inside a menu", "const a = await m.new('Menu'); const b = await m.new('Menu'); await m.append(a.rid, b.rid);",
              "is a menu; a menu holds submenus, not menus"},
             {"an item as a menu", "const i = await m.new('MenuItem'); await m.append(i.rid, []);",
              "is a menu item, not a menu or submenu"},
             {"a closed menu", "const a = await m.new('Menu'); await m.close(a.rid); await m.popup(a.rid);",
              "is not open (never made, or closed)"},
             {"an unknown kind", "await m.new('Window');",
              "invalid args `kind` for command `new`: unknown kind `Window`, expected Menu, Submenu, MenuItem, Check, Icon or Predefined"},
             {"a bad accelerator", "await m.new('MenuItem', {accelerator: 'Ctrl+Nope'});", "invalid args `accelerator` for command `new`: "},
             {"a check state of a plain item", "const i = await m.new('MenuItem'); await m.isChecked(i.rid);",
              "is not a check menu item"},
         }) {
      // A rejected call becomes {err: String(e)}, and a script that completes becomes {ok: true},
      // which error_of reports as "no error".
      auto answer = js(page, "const m = window.__PELLUM__.menu; try { " + c.script + " return {ok: true}; }"
                             " catch (e) { return {err: String(e)}; }");
      EXPECT_NE(error_of(answer).find(c.error), std::string::npos) << c.name << ": " << answer.dump();
    }
    // Still answering, at once.
    EXPECT_EQ(page_call(page, "window.__PELLUM__.path.join('a', 'b')"), (Json{{"ok", "a/b"}}));
  });
}

// ---- tray icons ----------------------------------------------------------------------------

// D-Bus calls to the page's indicator, which this very main loop serves: made on a thread of
// their own while the loop runs (polled: their end is no event of the loop).
template <class F>
auto off_loop(F f) {
  // f runs on its own thread while this thread keeps polling, so the main loop stays free to
  // answer the D-Bus calls that f is waiting on; the wait is up to 20 s.
  auto done = std::async(std::launch::async, f);
  probe::poll_until([&] { return done.wait_for(0s) == std::future_status::ready; }, 20s);
  return done.get();
}

std::vector<test::MenuEntry> tray_entries(const test::Item& item) {
  // The item is captured by value, so the thread has its own copy of the item.
  return off_loop([item] {
    // First the item's Menu property gives the object path of its menu; if that read fails, the
    // result is an empty list.
    test::Reply path;
    test::item_property(path, item, "Menu");
    if (!path.value) return std::vector<test::MenuEntry>{};
    std::string menu = g_variant_get_string(path.value, nullptr);
    test::Reply layout;
    // GetLayout from the root entry (0) with a depth of -1 asks for the whole tree and passes no
    // property names; only the top-level entries are kept.
    test::call(layout, item, menu, "com.canonical.dbusmenu", "GetLayout",
               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    return layout.value ? test::top_level(layout.value) : std::vector<test::MenuEntry>{};
  });
}

void click_tray_entry(const test::Item& item, int id) {
  off_loop([item, id] {
    test::Reply path;
    test::item_property(path, item, "Menu");
    if (!path.value) return;
    test::Reply reply;
    // Sends the dbusmenu "clicked" event for the entry id, with int32 0 as its data and a
    // timestamp of 0.
    test::call(reply, item, g_variant_get_string(path.value, nullptr), "com.canonical.dbusmenu", "Event",
               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
  });
}

TEST(TrayArea, APagesTrayIconShowsItsMenuAndTitleAndReportsClicks) {
  // The test's own status-notifier watcher must hold its bus name before the app starts, so that
  // the page's icon registers with this watcher.
  test::IndicatorWatcher watcher;
  ASSERT_TRUE(watcher.owns_name());
  with_shell_page([&](App&, Window& page) {
    auto made = js(page, R"JS(
      window.clicks = [];
      const image = await window.__PELLUM__.image.new(new Uint8Array(16 * 16 * 4).fill(200), 16, 16);
      const menu = await window.__PELLUM__.menu.new('Menu', {items: [
        {kind: 'MenuItem', id: 'hello', text: 'Hello', action: (e) => window.clicks.push(e)},
        {kind: 'MenuItem', id: 'later', text: 'Later', enabled: false}]});
      const tray = await window.__PELLUM__.tray.new({id: 'mine', icon: image.rid, menu: menu.rid, tooltip: 'Mine'});
      window.trayRid = tray.rid;
      return tray;)JS");
    ASSERT_EQ(made.value("id", ""), "mine") << made.dump();
    // Waits, while the loop runs, for exactly one item to register with the watcher.
    ASSERT_TRUE(probe::iterate_until([&] { return watcher.items().size() == 1; }, 20s));
    const test::Item item = watcher.items().front();
    // The Title the host reads is the tooltip given to tray.new.
    EXPECT_EQ(off_loop([item] { return test::string_property(item, "Title"); }), "Mine");

    auto entries = tray_entries(item);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].label, "Hello");
    EXPECT_TRUE(entries[0].enabled);
    EXPECT_EQ(entries[1].label, "Later");
    EXPECT_FALSE(entries[1].enabled);
    // Clicking the enabled entry over D-Bus must trigger that entry's action in the page.
    click_tray_entry(item, entries[0].id);
    ASSERT_TRUE(page_reaches(page, "return window.clicks.length;", 1));
    EXPECT_EQ(js(page, "return window.clicks[0];"), (Json{{"id", "hello"}}));

    auto changed = js(page, R"JS(
      const t = window.__PELLUM__.tray;
      const other = await window.__PELLUM__.menu.new('Menu', {items: [{kind: 'Check', text: 'Other', checked: true}]});
      await t.setMenu(window.trayRid, other.rid);
      await t.setTooltip(window.trayRid, 'Changed');
      await t.setIconAsTemplate(window.trayRid, true);
      await t.setTempDirPath(window.trayRid, '/somewhere/else');
      const again = await t.getById('mine');
      return {again: again.id, none: await t.getById('nobody')};)JS");
    EXPECT_EQ(nlohmann::json(changed), nlohmann::json::parse(R"({"again": "mine", "none": null})"));
    // The new menu reaches the bus asynchronously, so the layout is polled until it shows the
    // single "Other" entry.
    ASSERT_TRUE(probe::iterate_until([&] {
      auto now = tray_entries(item);
      return now.size() == 1 && now[0].label == "Other";
    }, 20s));
    EXPECT_EQ(off_loop([item] { return test::string_property(item, "Title"); }), "Changed");
    // setTempDirPath must not create the directory it is given.
    EXPECT_FALSE(std::filesystem::exists("/somewhere/else"));

    // The process stays on the bus with the application's other icons: the item's object goes.
    EXPECT_EQ(page_call(page, "window.__PELLUM__.tray.removeById('mine')"), (Json{{"ok", nullptr}}));
    ASSERT_TRUE(probe::iterate_until([&] {
      // Reading Title is expected to give a text starting with "<" once the item's object has
      // gone.
      return off_loop([item] { return test::string_property(item, "Title"); }).starts_with("<");
    }, 20s));
  });
}

TEST(TrayArea, TrayCallsWithUnknownOrRepeatedIdsAreRefused) {
  test::IndicatorWatcher watcher;
  ASSERT_TRUE(watcher.owns_name());
  with_shell_page([&](App&, Window& page) {
    auto first = page_call(page, "window.__PELLUM__.tray.new({id: 'one'})");
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    // The rid is kept as JSON text so that it can be spliced straight into the expressions below.
    const std::string rid = first["ok"]["rid"].dump();
    struct Refused {
      std::string expression;
      std::string error;
    };
    for (const auto& c : std::vector<Refused>{
             {"window.__PELLUM__.tray.new({id: 'one'})", "a tray icon with id one already exists"},
             {"window.__PELLUM__.tray.removeById('two')", "no tray icon with id two"},
             {"window.__PELLUM__.tray.setMenu(" + rid + ", " + rid + ")", "resource id " + rid + " is a tray icon, not a menu"},
             {"window.__PELLUM__.tray.setVisible(" + rid + ", 'yes')",
              "invalid args `visible` for command `set_visible`: invalid type: string \"yes\", expected a boolean"},
             {"window.__PELLUM__.tray.new({icon: 999999})", "resource id 999999 is not open (never made, or closed)"},
             {"window.__PELLUM__.tray.new({id: 7})",
              "invalid args `id` for command `new`: invalid type: integer `7`, expected a string"},
         }) {
      EXPECT_EQ(error_of(page_call(page, c.expression)), c.error) << c.expression;
    }
    EXPECT_EQ(page_call(page, "window.__PELLUM__.tray.removeById('one')"), (Json{{"ok", nullptr}}));
    // The rid of a removed icon still names it: the error refers to the icon by its id, "one".
    EXPECT_EQ(error_of(page_call(page, "window.__PELLUM__.tray.setTitle(" + rid + ", 'x')")), "tray icon one was removed");
  });
}

}  // namespace
}  // namespace pellum::desktop
