// The notification plugin and the app's listener pair as a page uses them: a real WebKit page
// calling through the command channel, answered by the shell's own plugins and capability table,
// against a notification server of the test's own on the session bus that shows, closes, and
// (as a user would) clicks and dismisses.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/gtk/probe.h"
#include "gui/notification_server.h"
#include "probe_pages.h"
#include "served_commands_app.h"

// A namespace of its own: test files are compiled together.
namespace pellum::desktop::notification_commands {
namespace {

using namespace std::chrono_literals;
namespace probe = gtk::probe;
using test::NotificationServer;
using test::page_reaches;

// A minimal document, since the tests need only a page that can reach the command channel, not any
// content of its own.
const std::string PAGE = "<!doctype html><html><head><title>notes</title></head><body>notes</body></html>";

// Serves PAGE in one app window named main, under a content security policy of "default-src
// 'self'", and hands that window to body while the served app runs.
void with_page(const std::function<void(Window&)>& body) {
  test::with_served_commands(test::page_config({test::app_window("main")}, PAGE, "default-src 'self'"),
                             [&](App& app) { body(*app.window("main")); });
}

using test::js;

// A call of the page's notification interface: {ok: value} or {err: text}.
Json notice_call(Window& page, const std::string& expression) {
  // Prefixes the expression with the page's notification interface. For example, "active()" runs
  // window.__PELLUM__.notification.active() and comes back as {ok: value} or {err: text}.
  return test::page_call(page, "window.__PELLUM__.notification." + expression);
}

// The success form that page_call answers with, so ok(7) is {"ok": 7} and ok(nullptr) is {"ok":
// null}.
Json ok(const Json& value) { return Json{{"ok", value}}; }

// Keeps the order of shown, so a comparison also checks the order in which the Notify calls
// reached the server.
std::vector<std::string> summaries_of(const std::vector<test::ShownNotification>& shown) {
  std::vector<std::string> summaries;
  for (const auto& one : shown) summaries.push_back(one.summary);
  return summaries;
}

// The server is made before the page, so its name is owned on the session bus before the app
// starts. The ASSERT ends the test if the constructor could not take the name within its ten
// seconds.
TEST(NotificationCommands, BadArgumentsAreRefusedBeforeAnythingIsShown) {
  NotificationServer server;
  ASSERT_TRUE(server.owns_name());
  with_page([&](Window& page) {
    struct Refused {
      std::string command;
      Json args;
      std::string error;
    };
    // 70000 bytes is over the 65536-byte bound that the expected title error names.
    const std::string big(70000, 'x');
    // Each row sends raw JSON args to plugin:notification|<command>. The rows cover missing keys,
    // wrong types, size bounds (1001 entries against 1000, 9 actions against 8), the 32-bit id
    // range (2147483648 is one past 2147483647) and unknown channel or action type ids.
    for (const auto& c : std::vector<Refused>{
             {"notify", Json::object(), "invalid args `options` for command `notify`: command notify missing required key options"},
             {"notify", {{"options", "hi"}}, "invalid args `options` for command `notify`: invalid type: string \"hi\", expected a map"},
             {"show", {{"options", {{"body", "b"}}}}, "invalid args `title` for command `show`: command show missing required key title"},
             {"show", {{"options", {{"title", 5}}}}, "invalid args `title` for command `show`: invalid type: integer `5`, expected a string"},
             {"show", {{"options", {{"title", big}}}}, "invalid args `title` for command `show`: 70000 bytes, more than 65536"},
             {"show", {{"options", {{"title", "t"}, {"id", 2147483648LL}}}},
              "invalid args `id` for command `show`: invalid value: integer `2147483648`, expected an integer from -2147483648 to 2147483647"},
             {"show", {{"options", {{"title", "t"}, {"silent", "yes"}}}},
              "invalid args `silent` for command `show`: invalid type: string \"yes\", expected a boolean"},
             {"show", {{"options", {{"title", "t"}, {"channelId", "none"}}}}, "no notification channel with id none"},
             {"show", {{"options", {{"title", "t"}, {"actionTypeId", "none"}}}}, "no notification action type with id none"},
             {"show", {{"options", {{"title", "t"}, {"schedule", {{"at", {{"date", "2030-01-01"}}}}}}}},
              "not supported on this platform: plugin:notification|show schedule"},
             {"batch", {{"notifications", {{{"title", "a"}}, {{"title", 1}}}}},
              "invalid args `title` for command `batch`: invalid type: integer `1`, expected a string"},
             {"batch", {{"notifications", std::vector<Json>(1001, Json{{"title", "a"}})}},
              "invalid args `notifications` for command `batch`: 1001 entries, more than 1000"},
             {"remove_active", {{"notifications", {{{"id", "one"}}}}},
              "invalid args `id` for command `remove_active`: invalid type: string \"one\", expected an integer"},
             {"cancel", {{"notifications", {1.5}}},
              "invalid args `notifications` for command `cancel`: invalid type: floating point `1.5`, expected an integer"},
             {"create_channel", {{"id", "c"}}, "invalid args `name` for command `create_channel`: command create_channel missing required key name"},
             {"create_channel", {{"id", ""}, {"name", "n"}},
              "invalid args `id` for command `create_channel`: invalid value: an empty string, expected a name"},
             {"create_channel", {{"id", "c"}, {"name", "n"}, {"importance", 5}},
              "invalid args `importance` for command `create_channel`: invalid value: integer `5`, expected an integer from 0 to 4"},
             {"delete_channel", {{"id", "never"}}, "no notification channel with id never"},
             {"register_action_types", {{"types", {{{"id", "t"}, {"actions", {{{"id", "a"}}}}}}}},
              "invalid args `title` for command `register_action_types`: command register_action_types missing required key title"},
             {"register_action_types", {{"types", {{{"id", "t"}, {"actions", std::vector<Json>(9, {{"id", "a"}, {"title", "A"}})}}}}},
              "invalid args `actions` for command `register_action_types`: 9 actions, more than 8"},
             {"register_listener", {{"event", "clicked"}},
              "invalid args `event` for command `register_listener`: unknown event `clicked`, expected actionPerformed or notification"},
         }) {
      auto answer = test::invoke_from(page, "plugin:notification|" + c.command, c.args);
      // The whole answer must match the error text exactly. The failure message cuts args to 200
      // characters because some rows hold 70000 bytes or 1001 entries.
      EXPECT_EQ(answer, (Json{{"err", c.error}})) << c.command << " " << c.args.dump().substr(0, 200);
    }
    // Checked without waiting: the test expects every refusal, including those for unknown
    // channels, to be answered before any Notify call.
    EXPECT_TRUE(server.shown().empty());
    // A refused show must also leave nothing tracked as active.
    EXPECT_EQ(notice_call(page, "active()"), ok(Json::array()));
  });
}

TEST(NotificationCommands, NotificationsAreShownTrackedReplacedAndTakenAway) {
  NotificationServer server;
  ASSERT_TRUE(server.owns_name());
  with_page([&](Window& page) {
    // Creates two channels and one action type. It then shows id 7, shows a batch without ids, and
    // reads pending, cancelAll and the permission state, all in one page script.
    auto set_up = js(page, R"JS(
      const n = window.__PELLUM__.notification;
      await n.createChannel({id: 'urgent', name: 'Urgent', importance: 4, sound: 'bell'});
      await n.createChannel({id: 'quiet', name: 'Quiet', importance: 1});
      await n.registerActionTypes([{id: 'reply', actions: [{id: 'yes', title: 'Yes'}, {id: 'no', title: 'No'}]}]);
      return {channels: (await n.channels()).map((c) => c.id + ':' + c.importance),
              shown: await n.show({id: 7, title: 'Seven', body: 'b', channelId: 'urgent', actionTypeId: 'reply'}),
              batch: await n.batch([{title: 'Made'}, {title: 'Low', channelId: 'quiet', silent: true}]),
              pending: await n.pending(), cancel: await n.cancelAll(), state: await n.permissionState()};)JS");
    // The channels come back as quiet before urgent, not in creation order. The two batch entries
    // without an id are given 1 and 2.
    EXPECT_EQ(nlohmann::json(set_up), nlohmann::json::parse(R"({"channels": ["quiet:1", "urgent:4"], "shown": 7,
      "batch": [1, 2], "pending": [], "cancel": null, "state": "granted"})"));
    // The page's promises may resolve before the Notify calls arrive, so this waits for all three,
    // up to 20 seconds.
    ASSERT_TRUE(server.wait_for_notify(3, 20s));
    auto shown = server.shown();
    EXPECT_EQ(summaries_of(shown), (std::vector<std::string>{"Seven", "Made", "Low"}));
    // Urgency follows the channel's importance: urgent (importance 4) gives 2, no channel gives 1,
    // and quiet (importance 1) gives 0 at shown[2].
    EXPECT_EQ(shown[0].urgency, 2);
    EXPECT_EQ(shown[0].sound, "bell");
    // Key and label pairs. "default" with "Open" comes first, then the action type's actions,
    // keyed by their index: "0" for yes and "1" for no.
    EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"default", "Open", "0", "Yes", "1", "No"}));
    EXPECT_EQ(shown[1].urgency, 1);
    EXPECT_EQ(shown[2].urgency, 0);
    // The desktop-entry hint names the app, whichever channel was used.
    EXPECT_EQ(shown[0].desktop_entry, "app.vardin.desktop");

    // active() lists by page id (1, 2, 7), not in the order shown, with null for an absent channel
    // or action type.
    EXPECT_EQ(nlohmann::json(notice_call(page, "active()")), nlohmann::json::parse(R"({"ok": [
      {"id": 1, "title": "Made", "body": "", "channelId": null, "actionTypeId": null},
      {"id": 2, "title": "Low", "body": "", "channelId": "quiet", "actionTypeId": null},
      {"id": 7, "title": "Seven", "body": "b", "channelId": "urgent", "actionTypeId": "reply"}]})"));

    // The same id again takes the place of the one on screen.
    EXPECT_EQ(notice_call(page, "show({id: 7, title: 'Seven again'})"), ok(7));
    ASSERT_TRUE(server.wait_for_notify(4, 20s));
    // Showing page id 7 again sends replaces_id as the server id of the first "Seven". The server
    // then answers with that same id, so later closes for page 7 use it.
    EXPECT_EQ(server.shown()[3].replaces, shown[0].id);

    // Dismissed by the user: no longer active. Removed by the page: closed on the server.
    server.dismiss(shown[1].id);
    // Server ids count from 1 in call order: Seven is 1, Made is 2, Low is 3. Dismissing server id
    // 2 therefore drops page id 1 and leaves 2 and 7. page_reaches polls because the signal
    // arrives asynchronously.
    ASSERT_TRUE(page_reaches(page, "return (await window.__PELLUM__.notification.active()).map((n) => n.id);",
                             Json::array({2, 7})));
    // Takes both bare ids and {id} objects. The unknown id 99 is passed over without an error.
    EXPECT_EQ(notice_call(page, "removeActive([7, {id: 99}])"), ok(nullptr));
    ASSERT_TRUE(server.wait_for_close(1, 20s));
    // Only page 7 was on screen among the ones named, so exactly one CloseNotification arrives,
    // for server id 1.
    EXPECT_EQ(server.closed(), std::vector<std::uint32_t>{shown[0].id});
    EXPECT_EQ(notice_call(page, "removeAllActive()"), ok(nullptr));
    ASSERT_TRUE(server.wait_for_close(2, 20s));
    // Only Low (page 2, server id 3) was left, so removeAllActive closes just that one.
    EXPECT_EQ(server.closed()[1], shown[2].id);
    EXPECT_EQ(notice_call(page, "active()"), ok(Json::array()));

    EXPECT_EQ(notice_call(page, "removeChannel('quiet')"), ok(nullptr));
    // A removed channel is refused with the same text as one that never existed.
    EXPECT_EQ(notice_call(page, "show({title: 'x', channelId: 'quiet'})"),
              (Json{{"err", "no notification channel with id quiet"}}));
  });
}

TEST(NotificationCommands, ClicksAndShownNotificationsReachTheWindowsThatListen) {
  NotificationServer server;
  ASSERT_TRUE(server.owns_name());
  with_page([&](Window& page) {
    // The listeners are set up before the show, so the show's own "shown" event is heard first.
    auto set_up = js(page, R"JS(
      const n = window.__PELLUM__.notification;
      window.heard = [];
      await n.onAction((e) => window.heard.push(['action', e.actionId, e.notification.id]));
      await n.onNotificationReceived((e) => window.heard.push(['shown', e.id, e.title]));
      await n.registerActionTypes([{id: 'choice', actions: [{id: 'snooze', title: 'Snooze'}]}]);
      return await n.show({id: 3, title: 'Pick', actionTypeId: 'choice'});)JS");
    // show answers with the page's id, not the server's.
    ASSERT_EQ(set_up, 3);
    ASSERT_TRUE(page_reaches(page, "return window.heard.length;", 1));
    ASSERT_TRUE(server.wait_for_notify(1, 20s));
    // Key "0" is the index of snooze in the choice type, and the page hears it as actionId
    // "snooze" for page id 3.
    server.click(server.shown()[0].id, "0");
    // click also emits NotificationClosed with reason 2, so active() empties without any call from
    // the page.
    ASSERT_TRUE(page_reaches(page, "return window.heard.length;", 2));
    // The server closed it after the click.
    ASSERT_TRUE(page_reaches(page, "return (await window.__PELLUM__.notification.active()).length;", 0));

    EXPECT_EQ(notice_call(page, "show({id: 4, title: 'Body'})"), ok(4));
    ASSERT_TRUE(server.wait_for_notify(2, 20s));
    // Clicked once the shell has it on screen, as a person would: not before the server's answer.
    ASSERT_TRUE(page_reaches(page, "return window.heard.length;", 3));
    // A click on the notification itself is heard with the actionId "tap".
    server.click(server.shown()[1].id, "default");
    // An action name the notification never had, and a click on one already gone, tell nothing.
    server.click(server.shown()[1].id, "7");
    server.click(server.shown()[0].id, "0");
    ASSERT_TRUE(page_reaches(page, "return window.heard.length;", 4));
    EXPECT_EQ(nlohmann::json(js(page, "return window.heard;")), nlohmann::json::parse(R"([
      ["shown", 3, "Pick"], ["action", "snooze", 3], ["shown", 4, "Body"], ["action", "tap", 4]])"));
  });
}

TEST(NotificationCommands, AServerThatNeverAnswersHoldsNeitherThePageNorTheBounds) {
  // Never holds every Notify unanswered. The server's destructor answers the held calls with id 1
  // once its loop stops.
  NotificationServer server({.answers = NotificationServer::Answers::Never});
  ASSERT_TRUE(server.owns_name());
  with_page([&](Window& page) {
    // Shows up to 400, stopping at the first refusal. It then creates 33 channels one by one, then
    // registers 33 action types in a single call.
    auto flood = js(page, R"JS(
      const n = window.__PELLUM__.notification;
      let handed = 0, error = null;
      for (let i = 0; i < 400 && !error; ++i) {
        try { await n.show({title: 'Flood ' + i}); ++handed; } catch (e) { error = String(e); }
      }
      const channels = [];
      for (let i = 0; i < 33; ++i) {
        try { await n.createChannel({id: 'c' + i, name: 'C'}); } catch (e) { channels.push(String(e)); }
      }
      let types = null;
      try {
        await n.registerActionTypes(Array.from({length: 33}, (_, i) => ({id: 't' + i, actions: []})));
      } catch (e) { types = String(e); }
      return {handed, error, channels, types, active: (await n.active()).length};)JS");
    // If the script failed, the result lacks "handed", and the dump shows what came back instead.
    ASSERT_TRUE(flood.contains("handed")) << flood.dump();
    EXPECT_EQ(flood["error"], "too many notifications waiting to be shown");
    EXPECT_GE(flood["handed"].get<int>(), 256);
    // The refusal comes somewhere between the 256th and the 400th show, since none of them are
    // ever answered.
    EXPECT_LT(flood["handed"].get<int>(), 400);
    // Followed no further than the bound: the oldest are let go.
    EXPECT_LE(flood["active"].get<int>(), 128);
    // Only the 33rd channel is refused, so 32 channels were accepted.
    EXPECT_EQ(flood["channels"], Json::array({"at most 32 notification channels"}));
    // The 33 types, sent in one call, are refused with a single error.
    EXPECT_EQ(flood["types"], "at most 32 notification action types");

    // Taking away one that the server never answered for answers at once.
    EXPECT_EQ(notice_call(page, "removeAllActive()"), ok(nullptr));
    // Removal does not wait on the server that never answers, so nothing stays active afterwards.
    EXPECT_EQ(notice_call(page, "active()"), ok(Json::array()));
    // An unrelated command still answers, so the Notify calls held by the server do not block the
    // command channel.
    EXPECT_EQ(js(page, "return await window.__PELLUM__.path.join('a', 'b');"), "a/b");
  });
}

// No notification server is needed here, since only the app plugin's listeners are used.
TEST(AppListeners, RegisteredRemovedAndBoundedPerWindow) {
  with_page([](Window& page) {
    // Both listeners on back-button share one place. With the 15 event-i names, that makes 16
    // distinct events, so event-15 is refused. Unregistering both back-button listeners frees that
    // one place for one-more.
    auto answer = js(page, R"JS(
      const app = window.__PELLUM__.app;
      const back = await app.onBackButtonPress(() => {});
      const again = await app.registerListener('back-button', () => {});
      const many = [];
      let refused = null;
      for (let i = 0; i < 20 && !refused; ++i) {
        try { many.push(await app.registerListener('event-' + i, () => {})); } catch (e) { refused = String(e); }
      }
      await back.unregister();
      await again.unregister();
      // The place "back-button" held is free again.
      let more = 'registered';
      try { await app.registerListener('one-more', () => {}); } catch (e) { more = String(e); }
      let empty = null;
      try { await app.registerListener('', () => {}); } catch (e) { empty = String(e); }
      return {count: many.length, refused, more, empty};)JS");
    EXPECT_EQ(nlohmann::json(answer), nlohmann::json::parse(R"({"count": 15,
      "refused": "a window's pages can listen to at most 16 such events", "more": "registered",
      "empty": "invalid args `event` for command `register_listener`: invalid value: 0 bytes, expected a name of 1 to 256"})"));
    // The event must be a string. An integer is refused by the argument check, whatever listeners
    // exist.
    EXPECT_EQ(test::invoke_from(page, "plugin:app|remove_listener", {{"event", 3}}),
              (Json{{"err", "invalid args `event` for command `remove_listener`: invalid type: integer `3`, expected a string"}}));
  });
}

}  // namespace
}  // namespace pellum::desktop::notification_commands
