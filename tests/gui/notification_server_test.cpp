// Notifications against a notification server on the test's own session bus that takes every
// call and never answers: showing returns at once, a second one reaches the server all the same,
// and the runtime's workers go on with a poller cycle meanwhile. Bodies are escaped for a server
// that reads markup, and the desktop entry is named. Notifications reach the server in the order
// they were handed over, however long each answer takes, and one left unanswered holds back the
// rest only for a while.
#include <gtest/gtest.h>

#include "desktop/gtk/notify.h"
#include "desktop/headless/headless_app.h"
#include "fixtures/http_server.h"
#include "gui/notification_server.h"
#include "notify_poller/suggestions.h"
#include "support/runtime.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;

TEST(Notifications, AStalledServerHoldsNoWorkerAndNoLaterNotification) {
  test::NotificationServer server({.answers = test::NotificationServer::Answers::Never, .reads_markup = true});
  ASSERT_TRUE(server.owns_name());

  // Sent from runtime tasks, as the pollers send them: more than there are workers.
  for (int i = 0; i < 8; ++i) {
    auto sent = runtime::block_on([i]() -> Task<desktop::Result> {
      co_return desktop::gtk::show_notification("Pellum", "app.vardin.desktop",
                                                {"Task " + std::to_string(i), "a < b & c > d"});
    }());
    EXPECT_TRUE(sent) << sent.error();
  }
  // A second notification reaches the server while the first is still unanswered.
  ASSERT_TRUE(server.wait_for_notify(2, 20s));

  // A poller cycle runs to its end meanwhile.
  test::HttpServer agent;
  agent.route("GET", "/suggestions/today", test::HttpResponse::json(R"({"notices":[{"id":"n","title":"T"}]})"));
  agent.route("POST", "/suggestions/noticed", test::HttpResponse::json("{}"));
  desktop::headless::HeadlessApp app(desktop::AppConfig{"app.vardin.desktop"}, {});
  http::Client client;
  runtime::block_on(poll_suggestions_once(app, client, agent.base_url(), SuggestionPollerSettings{}));
  EXPECT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(agent.request_count(), 2u);

  auto shown = server.shown();
  ASSERT_GE(shown.size(), 2u);
  for (const auto& one : shown) {
    EXPECT_EQ(one.body, "a &lt; b &amp; c &gt; d");
    EXPECT_EQ(one.desktop_entry, "app.vardin.desktop");
  }
}

// Hands over one notification per summary, as a poller does, and gives the summaries in order.
std::vector<std::string> hand_over(std::size_t count) {
  std::vector<std::string> summaries;
  for (std::size_t i = 0; i < count; ++i) {
    summaries.push_back("Notice " + std::to_string(i));
    auto sent = desktop::gtk::show_notification("Pellum", "app.vardin.desktop", {summaries.back(), "body"});
    EXPECT_TRUE(sent) << sent.error();
  }
  return summaries;
}

std::vector<std::string> summaries_of(const std::vector<test::ShownNotification>& shown) {
  std::vector<std::string> summaries;
  for (const auto& one : shown) summaries.push_back(one.summary);
  return summaries;
}

TEST(Notifications, ReachTheServerInTheOrderTheyWereHandedOver) {
  // Answers of every length: calls made side by side would overtake one another.
  const std::vector<std::chrono::milliseconds> delays{250ms, 0ms, 120ms, 10ms, 300ms, 0ms,
                                                      60ms,  200ms, 0ms, 30ms, 150ms, 5ms};
  test::NotificationServer server({.delays = delays});
  ASSERT_TRUE(server.owns_name());
  auto expected = hand_over(delays.size());
  ASSERT_TRUE(server.wait_for_notify(delays.size(), 20s));
  EXPECT_EQ(summaries_of(server.shown()), expected);
}

TEST(Notifications, OneLeftUnansweredHoldsBackTheOthersOnlyForAWhile) {
  test::NotificationServer server({.answers = test::NotificationServer::Answers::NeverTheFirst});
  ASSERT_TRUE(server.owns_name());
  auto expected = hand_over(6);
  // Well before the unanswered call's own time-out (25 s) gives up on it.
  ASSERT_TRUE(server.wait_for_notify(expected.size(), 10s)) << server.shown().size() << " shown";
  EXPECT_EQ(summaries_of(server.shown()), expected);
}

}  // namespace
}  // namespace pellum
