#include "notify_poller/suggestions.h"

#include <array>

#include "support/http_async.h"
#include "support/json_record.h"
#include "support/text.h"

namespace pellum {
namespace {

using nlohmann::json;

std::expected<SuggestionNotice, std::string> parse_notice(const json& value) {
  static const std::array<json_record::Field, 4> fields{
      {{"id"}, {"title"}, {"start", json("")}, {"body", json("")}}};
  auto values = json_record::read(value.dump(), fields);
  if (!values) return std::unexpected(values.error());
  for (size_t i = 0; i < fields.size(); ++i)
    if (!(*values)[i].is_string())
      return std::unexpected("invalid type for field `" + std::string(fields[i].name) + "`");
  return SuggestionNotice{(*values)[0].get<std::string>(), (*values)[1].get<std::string>(),
                          (*values)[2].get<std::string>(), (*values)[3].get<std::string>()};
}

bool inside_character(std::string_view s, size_t position) {
  return position < s.size() && (static_cast<unsigned char>(s[position]) & 0xC0) == 0x80;
}

}  // namespace

std::expected<std::vector<SuggestionNotice>, std::string> parse_suggestion_notices(std::string_view body) {
  static const std::array<json_record::Field, 1> fields{{{"notices", json::array()}}};
  auto values = json_record::read(body, fields);
  if (!values) return std::unexpected(values.error());
  const json& notices = (*values)[0];
  if (!notices.is_array()) return std::unexpected(std::string("invalid type for field `notices`"));
  std::vector<SuggestionNotice> parsed;
  for (const auto& notice : notices) {
    auto one = parse_notice(notice);
    if (!one) return std::unexpected(one.error());
    parsed.push_back(std::move(*one));
  }
  return parsed;
}

std::string clock_part(std::string_view start) {
  if (start.size() < 16 || inside_character(start, 11) || inside_character(start, 16)) return {};
  return std::string(start.substr(11, 5));
}

std::string notification_body(const SuggestionNotice& notice) {
  return notice.body.empty() ? clock_part(notice.start) : notice.body;
}

Task<void> poll_suggestions_once(desktop::App& app, http::Client& client, const std::string& agent_base_url,
                                 const SuggestionPollerSettings& settings) {
  http::Request today;
  today.url = agent_base_url + "/suggestions/today";
  today.timeout = settings.request_timeout;
  auto reply = co_await http::fetch(client, std::move(today));
  if (!reply) co_return;
  auto notices = parse_suggestion_notices(reply->body);
  if (!notices || notices->empty()) co_return;

  json noticed = json::array();
  for (const auto& notice : *notices) {
    (void)app.notify({notice.title, notification_body(notice)});
    noticed.push_back(notice.id);
  }

  http::Request report;
  report.method = "POST";
  report.url = agent_base_url + "/suggestions/noticed";
  report.headers.emplace_back("Content-Type", "application/json");
  report.body = text::to_json(noticed);
  report.timeout = settings.request_timeout;
  // Whatever the agent answers, the notices were shown; nothing is repeated.
  (void)co_await http::fetch(client, std::move(report));
}

Task<void> poll_suggestions(desktop::App& app, std::string agent_base_url, SuggestionPollerSettings settings) {
  http::Client client;
  for (;;) {
    co_await runtime::sleep(settings.period);
    co_await poll_suggestions_once(app, client, agent_base_url, settings);
  }
}

}  // namespace pellum
