// The day's suggestion notices and the record of those the shell reports as shown. The notices are
// served verbatim from a file so tests can hand the shell any reply, valid or not.
#pragma once

#include "http_types.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace agentd {

class Suggestions {
 public:
  explicit Suggestions(std::optional<std::filesystem::path> file);

  Response today(const Request& request) const;
  Response record_noticed(const Request& request);
  // Every report received so far, oldest first, so a test can see what the shell sent.
  Response noticed_so_far(const Request& request) const;

 private:
  std::optional<std::filesystem::path> file_;
  std::vector<nlohmann::json> reports_;
};

}  // namespace agentd
