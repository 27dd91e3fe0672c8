// The pollers' replies (the scheduler's task list and run status, the agent's notices): any body
// is read or refused, never thrown on; nothing nested deeper than outside input may (512 levels)
// is read; what is read, written back as the peer would send it, reads the same; a
// notification body is whole UTF-8 characters.
#include "driver/fuzz_check.h"
#include "driver/json_shape.h"
#include "notify_poller/scheduled_task_replies.h"
#include "notify_poller/suggestion_replies.h"
#include "support/text.h"

#include <nlohmann/json.hpp>

using namespace pellum;
using pellum::fuzz::as_text;
using nlohmann::json;

namespace {

template <class T>
T checked(std::string_view what, std::string_view body, T parsed) {
  FUZZ_CHECK(parsed || !parsed.error().empty(), "empty refusal of a " + std::string(what));
  if (parsed) FUZZ_CHECK(fuzz::json_shape(body).depth <= fuzz::kMaxJsonDepth, "a " + std::string(what) + " " + std::to_string(fuzz::json_shape(body).depth) + " levels deep was read");
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = as_text(data, size);

  if (auto tasks = checked("task list", body, parse_task_list(body))) {
    json written = json::array();
    for (const auto& task : *tasks) written.push_back({{"enabled", task.enabled}, {"name", task.name}});
    auto again = parse_task_list(text::to_json(json{{"tasks", written}}));
    FUZZ_CHECK(again && again->size() == tasks->size(), "the task list written back");
    for (std::size_t i = 0; i < tasks->size(); ++i)
      FUZZ_CHECK((*again)[i].name == (*tasks)[i].name && (*again)[i].enabled == (*tasks)[i].enabled, "task " + std::to_string(i));
  }

  if (auto run = checked("run status", body, parse_run_status(body))) {
    json written = {{"status", run->status}, {"error", run->error ? json(*run->error) : json(nullptr)}};
    auto again = parse_run_status(text::to_json(written));
    FUZZ_CHECK(again && again->status == run->status && again->error == run->error, "the run status written back");
  }

  if (auto notices = checked("notice list", body, parse_suggestion_notices(body))) {
    json written = json::array();
    for (const auto& n : *notices) written.push_back({{"body", n.body}, {"id", n.id}, {"start", n.start}, {"title", n.title}});
    auto again = parse_suggestion_notices(text::to_json(json{{"notices", written}}));
    FUZZ_CHECK(again && again->size() == notices->size(), "the notices written back");
    for (std::size_t i = 0; i < notices->size(); ++i) {
      const auto& n = (*notices)[i];
      const auto& m = (*again)[i];
      FUZZ_CHECK(n.id == m.id && n.title == m.title && n.start == m.start && n.body == m.body, "notice " + std::to_string(i));
      const std::string shown = notification_body(n);
      FUZZ_CHECK(text::is_valid_utf8(shown), "notification body cuts a character: \"" + shown + "\"");
      FUZZ_CHECK(!n.body.empty() ? shown == n.body : shown.size() == 5 || shown.empty(), "notification body \"" + shown + "\"");
    }
  }
  return 0;
}
