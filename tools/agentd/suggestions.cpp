/*
 * Serves the day's notices from an optional file. It also keeps each list of notice ids the shell
 * posts, in memory and in order of arrival, so a later GET can return them all. The record lasts
 * only as long as the process.
 */
#include "suggestions.h"

#include "log.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace agentd {

using nlohmann::json;

Suggestions::Suggestions(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

Response Suggestions::today(const Request& request) const {
  // Without a file the reply is an empty notices list.
  if (!file_) return json_response(request, http::status::ok, {{"notices", json::array()}});
  // Read at every request: a test may rewrite the file between the shell's cycles.
  std::ifstream in(*file_, std::ios::binary);
  if (!in) {
    log_line("cannot read suggestions file " + file_->string());
    return json_response(request, http::status::internal_server_error,
                         {{"error", "cannot read the suggestions file"}});
  }
  // The whole file goes out unchanged, so invalid JSON reaches the client exactly as written.
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return text_response(request, http::status::ok, std::move(text));
}

Response Suggestions::record_noticed(const Request& request) {
  // Parsing without exceptions gives a discarded value on bad input, which then fails the array
  // check below.
  json ids = json::parse(request.body(), nullptr, false);
  bool valid = ids.is_array() &&
               std::all_of(ids.begin(), ids.end(), [](const json& id) { return id.is_string(); });
  if (!valid) {
    return json_response(request, http::status::bad_request,
                         {{"error", "expected a JSON array of notice ids"}});
  }
  log_line("noticed " + to_json(ids));
  std::size_t count = ids.size();
  reports_.push_back(std::move(ids));
  // An empty array is accepted and recorded with a count of 0.
  return json_response(request, http::status::ok, {{"status", "ok"}, {"recorded", count}});
}

Response Suggestions::noticed_so_far(const Request& request) const {
  // Each report stays its own inner array, e.g. [["a","b"],[]].
  return json_response(request, http::status::ok, json(reports_));
}

}  // namespace agentd
