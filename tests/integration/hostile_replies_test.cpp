// The pollers, the update check and the port probe against servers that send what no honest peer would: bodies
// nested too deep, too large, inflating without end, never an answer, never a handshake. Each
// ends in its ordinary failure, and the next honest reply is read as if nothing had happened.
#include <gtest/gtest.h>

#include <mutex>

#include "agent_supervision/agentd_probe.h"
#include "desktop/headless/headless_app.h"
#include "fixtures/deadline.h"
#include "fixtures/headless_config.h"
#include "fixtures/hostile_peers.h"
#include "fixtures/http_server.h"
#include "notify_poller/notified_task_store.h"
#include "notify_poller/scheduled_tasks.h"
#include "notify_poller/suggestions.h"
#include "updates/updater.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;

constexpr std::size_t MiB = 1024 * 1024;

// `valid` made hostile: the same reply would be read if it were not for the shell's limits.
struct Hostile {
  const char* name;
  std::function<HttpResponse(const std::string& valid)> reply;  // none: a listener that never handshakes
};
void PrintTo(const Hostile& c, std::ostream* out) { *out << c.name; }

const Hostile HOSTILE[] = {
    // Deep inside a key that is otherwise skipped.
    {"NestedTooDeep",
     [](const std::string& valid) {
       return HttpResponse::json(valid.substr(0, valid.size() - 1) + R"(,"x":)" + test::nested_json(200'000) + "}");
     }},
    {"NineMiB", [](const std::string& valid) { return HttpResponse::json(valid + std::string(9 * MiB, ' ')); }},
    {"GzipBomb",
     [](const std::string& valid) {
       auto reply = HttpResponse::json(test::gzip_padded(valid, 64 * MiB, ' '));
       reply.headers.emplace_back("Content-Encoding", "gzip");
       return reply;
     }},
    {"AcceptsAndNeverAnswers", [](const std::string&) { return HttpResponse{.mode = HttpResponse::Mode::never_answer}; }},
    {"HandshakeNeverCompletes", nullptr},
};

// A server of honest replies, where the route under test answers as the row says until `heal`.
class Peer {
 public:
  Peer(const Hostile& row, std::string target, std::string valid)
      : row_(row), target_(std::move(target)), valid_(std::move(valid)) {
    if (!row.reply) stalled_.emplace();
    server_.route("GET", target_, [this](const test::HttpRequest&) {
      std::lock_guard l(mutex_);
      return healed_ ? HttpResponse::json(valid_) : row_.reply(valid_);
    });
  }
  void route(const std::string& target, std::string body) { server_.route("GET", target, HttpResponse::json(std::move(body))); }
  void heal() {
    std::lock_guard l(mutex_);
    healed_ = true;
    stalled_.reset();
  }
  std::string base_url() const { return stalled_ && !healed_ ? stalled_->base_url() : server_.base_url(); }
  std::vector<test::HttpRequest> requests() const { return server_.requests(); }

 private:
  const Hostile& row_;
  std::string target_, valid_;
  test::HttpServer server_;
  std::optional<test::StalledListener> stalled_;
  std::mutex mutex_;
  bool healed_ = false;
};

// The short limits above end the rows that never answer quickly; the honest reply after them is
// held to no more than any test waits, so a slow machine does not pass for a lasting fault.
void honest_limits(TaskPollerSettings& settings) {
  settings.connect_timeout = test::kDeadline;
  settings.request_timeout = test::kDeadline;
}

class HostileReply : public testing::TestWithParam<Hostile> {
 protected:
  desktop::headless::HeadlessApp app_{test::app_config(), {}};
  http::Client client_;
};

TEST_P(HostileReply, TaskListIsAFailedReadAndTheNextCycleGoesOn) {
  app_.manage(std::make_shared<NotifiedTaskStore>());
  Peer peer(GetParam(), "/scheduler/scheduled-tasks", R"({"tasks":[{"name":"t"}]})");
  peer.route("/scheduler/scheduled-tasks/t/run-status", R"({"status":"running"})");
  TaskPollerSettings settings;
  settings.connect_timeout = 300ms;
  settings.request_timeout = 1s;
  settings.backend_base_url = [&] { return std::optional(peer.base_url()); };

  runtime::block_on(poll_scheduled_tasks_once(app_, client_, settings));
  for (const auto& r : peer.requests()) EXPECT_EQ(r.target, "/scheduler/scheduled-tasks") << "no run status read";

  peer.heal();
  honest_limits(settings);
  runtime::block_on(poll_scheduled_tasks_once(app_, client_, settings));
  EXPECT_EQ(peer.requests().back().target, "/scheduler/scheduled-tasks/t/run-status");
}

TEST_P(HostileReply, RunStatusIsAFailedReadThatKeepsTheEntry) {
  app_.manage(std::make_shared<NotifiedTaskStore>());
  Peer peer(GetParam(), "/scheduler/scheduled-tasks/t/run-status", R"({"status":"completed"})");
  peer.route("/scheduler/scheduled-tasks", R"({"tasks":[{"name":"t"}]})");
  TaskPollerSettings settings;
  settings.connect_timeout = 300ms;
  settings.request_timeout = 1s;
  settings.backend_base_url = [&] { return std::optional(peer.base_url()); };
  (**app_.state<NotifiedTaskStore>()->was_running.lock())["t"] = true;  // seen running before

  runtime::block_on(poll_scheduled_tasks_once(app_, client_, settings));
  EXPECT_TRUE(app_.notifications().empty());

  peer.heal();
  honest_limits(settings);
  runtime::block_on(poll_scheduled_tasks_once(app_, client_, settings));
  ASSERT_EQ(app_.notifications().size(), 1u);
  EXPECT_EQ(app_.notifications()[0].body, "Completed successfully");
}

TEST_P(HostileReply, SuggestionsShowNothingAndReportNothing) {
  Peer peer(GetParam(), "/suggestions/today", R"({"notices":[{"id":"n","title":"T"}]})");
  SuggestionPollerSettings settings{.period = 0ms, .request_timeout = 1s};

  runtime::block_on(poll_suggestions_once(app_, client_, peer.base_url(), settings));
  EXPECT_TRUE(app_.notifications().empty());
  for (const auto& r : peer.requests()) EXPECT_NE(r.method, "POST");

  peer.heal();
  settings.request_timeout = test::kDeadline;
  runtime::block_on(poll_suggestions_once(app_, client_, peer.base_url(), settings));
  EXPECT_EQ(app_.notifications().size(), 1u);
}

TEST_P(HostileReply, UpdateCheckFailsWithAText) {
  // The manifest's own limits hold here (connect 10 s, 30 s in all): a row that only a time-out
  // can end would keep the test half a minute.
  if (GetParam().reply && GetParam().reply("{}").mode == HttpResponse::Mode::never_answer)
    GTEST_SKIP() << "ended by the 30 s limit only";
  Peer peer(GetParam(), "/updates/latest.json",
            R"({"version":"9.0.0","url":"https://example.invalid/p.tar.gz","signature":"s"})");
  auto config = std::make_shared<UpdaterConfig>(embedded_updater_config());
  config->endpoints = {peer.base_url() + "/updates/latest.json"};
  config->dangerous_insecure_transport = true;
  config->current_version = "0.1.0";
  config->target = "linux-x86_64";
  auto updater = UpdaterBuilder(config).build();
  ASSERT_TRUE(updater) << updater.error();

  auto checked = runtime::block_on(updater->check());
  ASSERT_FALSE(checked.has_value());
  EXPECT_FALSE(checked.error().empty());

  peer.heal();
  config->endpoints = {peer.base_url() + "/updates/latest.json"};
  auto healed = UpdaterBuilder(config).build();
  auto again = runtime::block_on(healed->check());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ((*again)->version, "9.0.0");
}

// The port probe asks whether anything answers: a status is enough, and a body, however large or
// slow, is never waited for.
TEST(PortProbe, TakesTheStatusAndNoneOfTheBody) {
  struct Case {
    const char* name;
    HttpResponse reply;
    bool answering;
  };
  const Case cases[] = {
      {"honest", HttpResponse{.body = "vardin-agentd ok"}, true},
      {"empty body", HttpResponse{}, true},
      {"gzip bomb", HttpResponse{.headers = {{"Content-Encoding", "gzip"}}, .body = test::gzip_of_zeros(1024 * MiB)},
       true},
      // Longer than the probe's own limit, had it waited for the body.
      {"trickle", HttpResponse{.body = std::string(100, 'x'), .chunk_size = 1, .chunk_pause = 100ms}, true},
      {"status 500", HttpResponse{.status = 500, .body = "vardin-agentd"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpServer server;
    server.route("GET", "/health", c.reply);
    EXPECT_EQ(runtime::block_on(probe_port(server.port())), c.answering);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileReply, testing::ValuesIn(HOSTILE),
                         [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellum
