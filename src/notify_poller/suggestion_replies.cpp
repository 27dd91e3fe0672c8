#include "notify_poller/suggestion_replies.h"

#include <array>

#include "support/json_record.h"

namespace pellum {
namespace {

using nlohmann::json;

// The pollers parse on the runtime's workers, which go on past the end of main: the field tables
// are never destroyed, so a reply that arrives while the process exits still reads live ones.
const std::array<json_record::Field, 4>& NOTICE_FIELDS = *new const std::array<json_record::Field, 4>{
    {{"id"}, {"title"}, {"start", json("")}, {"body", json("")}}};

bool inside_character(std::string_view s, size_t position) {
  return position < s.size() && (static_cast<unsigned char>(s[position]) & 0xC0) == 0x80;
}

}  // namespace

std::expected<std::vector<SuggestionNotice>, std::string> parse_suggestion_notices(std::string_view body) {
  static const auto& fields =
      *new const std::array<json_record::Field, 1>{{{"notices", json::array(), NOTICE_FIELDS}}};
  auto values = json_record::read(body, fields);
  if (!values) return std::unexpected(values.error());
  const json& notices = (*values)[0];
  if (!notices.is_array()) return std::unexpected(std::string("invalid type for field `notices`"));
  std::vector<SuggestionNotice> parsed;
  for (const json& notice : notices) {
    // The reader gives each notice as its field values.
    for (size_t i = 0; i < NOTICE_FIELDS.size(); ++i)
      if (!notice[i].is_string())
        return std::unexpected("invalid type for field `" + std::string(NOTICE_FIELDS[i].name) + "`");
    parsed.push_back({notice[0].get<std::string>(), notice[1].get<std::string>(), notice[2].get<std::string>(),
                      notice[3].get<std::string>()});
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

}  // namespace pellum
