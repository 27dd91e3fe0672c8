#include "notify_poller/scheduled_task_replies.h"

#include <array>

#include "support/json_record.h"

namespace pellum {
namespace {

using nlohmann::json;

std::unexpected<std::string> wrong_type(std::string_view field) {
  return std::unexpected("invalid type for field `" + std::string(field) + "`");
}

// The pollers parse on the runtime's workers, which go on past the end of main: the field tables
// are never destroyed, so a reply that arrives while the process exits still reads live ones.
const std::array<json_record::Field, 2>& SUMMARY_FIELDS =
    *new const std::array<json_record::Field, 2>{{{"name"}, {"enabled", json(true)}}};

}  // namespace

std::expected<std::vector<TaskSummary>, std::string> parse_task_list(std::string_view body) {
  static const auto& fields =
      *new const std::array<json_record::Field, 1>{{{"tasks", json::array(), SUMMARY_FIELDS}}};
  auto values = json_record::read(body, fields);
  if (!values) return std::unexpected(values.error());
  const json& tasks = (*values)[0];
  if (!tasks.is_array()) return wrong_type("tasks");
  std::vector<TaskSummary> summaries;
  for (const json& task : tasks) {
    // The reader gives each summary as its field values.
    if (!task[0].is_string()) return wrong_type("name");
    if (!task[1].is_boolean()) return wrong_type("enabled");
    summaries.push_back({task[0].get<std::string>(), task[1].get<bool>()});
  }
  return summaries;
}

std::expected<RunStatus, std::string> parse_run_status(std::string_view body) {
  static const auto& fields =
      *new const std::array<json_record::Field, 2>{{{"status", json("")}, {"error", json(nullptr)}}};
  auto values = json_record::read(body, fields);
  if (!values) return std::unexpected(values.error());
  const json& status = (*values)[0];
  const json& error = (*values)[1];
  if (!status.is_string()) return wrong_type("status");
  if (!error.is_string() && !error.is_null()) return wrong_type("error");
  RunStatus run{status.get<std::string>(), std::nullopt};
  if (error.is_string()) run.error = error.get<std::string>();
  return run;
}

std::string encode_task_name(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 0xF];
    }
  }
  return encoded;
}

}  // namespace pellum
