// A page's notifications as the shell follows them, on the headless layer: the desktop's word
// that a notification went counts only for the showing it was about, so a late end of one that
// was replaced leaves the newer one active; clicks go to the windows that registered.
#include <gtest/gtest.h>

#include "shell_headless_fixture.h"

namespace pellum {
namespace {

using desktop::Json;

class PageNotifications : public ShellOnHeadless {
 protected:
  // Returns the JSON array from get_active. Each element carries at least "id" and "title", as the
  // tests read them.
  Json active() { return call("plugin:notification|get_active").value; }
  // Keeps the ids in the order get_active answers. The last test relies on that order being
  // ascending.
  std::vector<std::int64_t> active_ids() {
    std::vector<std::int64_t> ids;
    for (const auto& n : active()) ids.push_back(n["id"].get<std::int64_t>());
    return ids;
  }
};

// Two shows with the same id 5 reach the desktop as two separate notifications, both keyed 5. The
// close of the first, replaced showing must leave the entry that now belongs to the second, so
// only the second close empties the list.
TEST_F(PageNotifications, TheEndOfAReplacedShowingLeavesTheNewerOneActive) {
  ASSERT_TRUE(call("plugin:notification|show", {{"options", {{"id", 5}, {"title", "First"}}}}).ok);
  ASSERT_TRUE(call("plugin:notification|show", {{"options", {{"id", 5}, {"title", "Second"}}}}).ok);
  auto handed = app_->notifications();
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].key, 5);
  EXPECT_EQ(handed[1].key, 5);

  // The desktop's callbacks are invoked through run_on_main, the way the headless layer delivers
  // them.
  app_->run_on_main([&] { handed[0].on_closed(); });
  ASSERT_EQ(active().size(), 1u);
  EXPECT_EQ(active()[0]["title"], "Second");
  app_->run_on_main([&] { handed[1].on_closed(); });
  EXPECT_EQ(active(), Json::array());
}

// Only "actionPerformed" has a listener, so on_shown adds no counted event. Both actions do: an
// action with no id reaches the page as actionId "tap".
TEST_F(PageNotifications, ClicksReachOnlyTheWindowsThatRegistered) {
  ASSERT_TRUE(call("plugin:notification|register_listener", {{"event", "actionPerformed"}}).ok);
  ASSERT_TRUE(call("plugin:notification|show", {{"options", {{"id", 9}, {"title", "Nine"}}}}).ok);
  auto handed = app_->notifications();
  ASSERT_EQ(handed.size(), 1u);
  app_->run_on_main([&] {
    handed[0].on_shown();  // nobody listens to "notification"
    handed[0].on_action(std::string("later"));
    handed[0].on_action(std::nullopt);
  });
  // The events are awaited, two within ten seconds, rather than read straight after run_on_main
  // returns.
  ASSERT_TRUE(app_->wait_for_event("notification://actionPerformed", 2, std::chrono::seconds(10)));
  std::vector<desktop::headless::EmittedEvent> told;
  for (const auto& e : app_->emitted())
    if (e.event.starts_with("notification://")) told.push_back(e);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].target, "main");
  EXPECT_EQ(told[0].payload["actionId"], "later");
  EXPECT_EQ(told[0].payload["notification"]["id"], 9);
  EXPECT_EQ(told[1].payload["actionId"], "tap");
}

// Given id 1 is on screen, so the first made id is 2 and the batch's made id is 3. The given -4 is
// kept as is. Removing ids 2 and 77 closes only 2, since 77 is not active. A bare remove_active
// then closes the rest: -4, 1, 3.
TEST_F(PageNotifications, MadeIdsPassOverThoseOnScreenAndRemovalClosesOnlyActiveOnes) {
  ASSERT_TRUE(call("plugin:notification|show", {{"options", {{"id", 1}, {"title", "Given"}}}}).ok);
  EXPECT_EQ(call("plugin:notification|show", {{"options", {{"title", "Made"}}}}).value, 2);
  EXPECT_EQ(call("plugin:notification|batch", {{"notifications", {{{"title", "a"}}, {{"id", -4}, {"title", "b"}}}}}).value,
            Json::parse("[3, -4]"));
  EXPECT_EQ(active_ids(), (std::vector<std::int64_t>{-4, 1, 2, 3}));
  ASSERT_TRUE(call("plugin:notification|remove_active", {{"notifications", {{{"id", 2}}, {{"id", 77}}}}}).ok);
  EXPECT_EQ(app_->closed_notifications(), (std::vector<std::int64_t>{2}));
  ASSERT_TRUE(call("plugin:notification|remove_active").ok);
  EXPECT_EQ(app_->closed_notifications(), (std::vector<std::int64_t>{2, -4, 1, 3}));
  EXPECT_EQ(active(), Json::array());
}

}  // namespace
}  // namespace pellum
