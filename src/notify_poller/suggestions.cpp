#include "notify_poller/suggestions.h"

#include "support/http_async.h"
#include "support/text.h"

namespace pellum {
namespace {

using nlohmann::json;

http::Request bounded(http::Request request, const SuggestionPollerSettings& settings) {
  request.timeout = settings.request_timeout;
  request.max_body = SUGGESTION_REPLY_MAX_BODY;
  return request;
}

// Outside the coroutine, so that its frame holds no notification record: GCC then mistakes the
// frame's own allocator for a mismatched one (-Wmismatched-new-delete).
json show_notices(desktop::App& app, const std::vector<SuggestionNotice>& notices) {
  json noticed = json::array();
  for (const auto& notice : notices) {
    (void)app.notify({notice.title, notification_body(notice)});
    noticed.push_back(notice.id);
  }
  return noticed;
}

}  // namespace

Task<void> poll_suggestions_once(desktop::App& app, http::Client& client, const std::string& agent_base_url,
                                 const SuggestionPollerSettings& settings) {
  http::Request today;
  today.url = agent_base_url + "/suggestions/today";
  auto reply = co_await http::fetch(client, bounded(std::move(today), settings));
  if (!reply) co_return;
  auto notices = parse_suggestion_notices(reply->body);
  if (!notices || notices->empty()) co_return;

  json noticed = show_notices(app, *notices);

  http::Request report;
  report.method = "POST";
  report.url = agent_base_url + "/suggestions/noticed";
  report.headers.emplace_back("Content-Type", "application/json");
  report.body = text::to_json(noticed);
  // Whatever the agent answers, the notices were shown; nothing is repeated.
  (void)co_await http::fetch(client, bounded(std::move(report), settings));
}

Task<void> poll_suggestions(desktop::App& app, std::string agent_base_url, SuggestionPollerSettings settings) {
  http::Client client;
  for (;;) {
    co_await runtime::sleep(settings.period);
    co_await poll_suggestions_once(app, client, agent_base_url, settings);
  }
}

}  // namespace pellum
