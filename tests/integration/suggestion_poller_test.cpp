// The suggestion poller against a loopback agent: notices shown as notifications and reported
// back as noticed, replies without notices or with an invalid one, an agent that is not there.
#include <gtest/gtest.h>

#include <mutex>

#include "desktop/headless/headless_app.h"
#include "fixtures/http_server.h"
#include "notify_poller/suggestions.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;

// An agent whose notices of the day a test sets.
class Agent {
 public:
  Agent() {
    // The server answers from its own thread while tests call today(), so today_ is read and
    // written only under the mutex.
    server.route("GET", "/suggestions/today", [this](const test::HttpRequest&) {
      std::lock_guard l(mutex_);
      return today_;
    });
    // Reports always get a 500. The tests count the reports whatever the answer.
    server.route("POST", "/suggestions/noticed", HttpResponse::json("{}", 500));
  }
  void today(std::string body, int status = 200) {
    std::lock_guard l(mutex_);
    today_ = HttpResponse::json(std::move(body), status);
  }
  // Every POST the server recorded, meaning the noticed-id reports.
  std::vector<test::HttpRequest> reports() const {
    std::vector<test::HttpRequest> found;
    for (auto& r : server.requests())
      if (r.method == "POST") found.push_back(r);
    return found;
  }
  test::HttpServer server;

 private:
  std::mutex mutex_;
  // An empty object, which yields no notices.
  HttpResponse today_ = HttpResponse::json("{}");
};

desktop::AppConfig config() { return desktop::AppConfig{"app.vardin.desktop"}; }

class SuggestionPollerTest : public testing::Test {
 protected:
  void cycle(const std::string& base) {
    // Runs one poll to completion with default settings.
    runtime::block_on(poll_suggestions_once(app_, client_, base, SuggestionPollerSettings{}));
  }
  Agent agent_;
  desktop::headless::HeadlessApp app_{config(), {}};
  http::Client client_;
};

TEST_F(SuggestionPollerTest, NoticesAreShownThenReportedAsNoticed) {
  // The 503 status does not stop the notices from being shown. The notices come in object and [id,
  // title] forms, and id n1 appears twice. The first notice's empty body is replaced by its start
  // time, shown as "09:30". The array form has no body. " as is " is kept untrimmed.
  agent_.today(R"({"notices":[{"id":"n1","title":"Stand-up","start":"2025-03-07T09:30:00Z","body":""},)"
               R"(["n2","Review"],{"id":"n1","title":"Again","body":" as is "}]})",
               503);
  cycle(agent_.server.base_url());

  auto shown = app_.notifications();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "Stand-up");
  EXPECT_EQ(shown[0].body, "09:30");
  EXPECT_EQ(shown[1].title, "Review");
  EXPECT_EQ(shown[1].body, "");
  EXPECT_EQ(shown[2].body, " as is ");
  auto reports = agent_.reports();
  ASSERT_EQ(reports.size(), 1u);
  // One report lists every shown id in order, including the repeat.
  EXPECT_EQ(reports[0].body, R"(["n1","n2","n1"])");
  EXPECT_EQ(reports[0].header("content-type"), "application/json");
  EXPECT_EQ(reports[0].header("authorization"), std::nullopt);

  // The agent decides what is due: notices it sends again are shown again.
  cycle(agent_.server.base_url());
  EXPECT_EQ(app_.notifications().size(), 6u);
  EXPECT_EQ(agent_.reports().size(), 2u);
}

TEST_F(SuggestionPollerTest, NothingShownOrReported) {
  // In each case nothing is shown. One notice without an id discards the whole reply, valid
  // notices included. A bare array is not read as notices.
  const std::pair<const char*, std::string> cases[] = {
      {"empty object", "{}"},
      {"empty array", "[]"},
      {"empty notices", R"({"notices":[]})"},
      {"bare array of notices", R"([{"id":"1","title":"T"}])"},
      {"one notice without id", R"({"notices":[{"id":"1","title":"T"},{"title":"U"}]})"},
      {"not JSON", "Internal Server Error"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    agent_.today(body);
    cycle(agent_.server.base_url());
  }
  EXPECT_TRUE(app_.notifications().empty());
  EXPECT_TRUE(agent_.reports().empty());
}

TEST_F(SuggestionPollerTest, AgentNotRunning) {
  std::string base;
  {
    // The server is destroyed at the end of this scope, so nothing answers at base.
    test::HttpServer gone;
    base = gone.base_url();
  }
  cycle(base);
  EXPECT_TRUE(app_.notifications().empty());
}

TEST(SuggestionPollerLoop, StartedPollerShowsNotices) {
  // The poller never ends, so its application and agent must outlive the test.
  static auto* agent = new Agent();
  static auto* app = new desktop::headless::HeadlessApp(config(), {});
  agent->today(R"({"notices":[{"id":"n","title":"T"}]})");
  // Polls every 10 ms. The test waits for two requests, then for the first report.
  start_suggestion_poller(*app, agent->server.base_url(), SuggestionPollerSettings{10ms});
  EXPECT_TRUE(agent->server.wait_for_requests(2, 10s));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (agent->reports().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(agent->reports().empty());
  EXPECT_EQ(app->notifications().at(0).title, "T");
}

}  // namespace
}  // namespace pellum
