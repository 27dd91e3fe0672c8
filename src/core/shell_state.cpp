/*
 * Builds the two records the front end gets from the shell state, each as compact JSON text or as
 * an ordered JSON value with the same keys in the same order; shell_info joins the current managed
 * flag, the loopback agent URL and the process secret.
 */
#include "core/shell_state.h"

#include <mutex>

#include "support/text.h"
#include "support/uuid.h"

namespace pellum {

std::string ShellInfo::json_text() const {
  return std::string("{\"managed\":") + (managed ? "true" : "false") +
         ",\"agentdUrl\":" + text::to_json(agentd_url) +
         ",\"localSecret\":" + text::to_json(local_secret) + "}";
}

nlohmann::ordered_json ShellInfo::to_json() const {
  return {{"managed", managed}, {"agentdUrl", agentd_url}, {"localSecret", local_secret}};
}

std::string ShellError::json_text() const {
  return "{\"code\":" + text::to_json(code) + ",\"message\":" + text::to_json(message) + "}";
}

nlohmann::ordered_json ShellError::to_json() const { return {{"code", code}, {"message", message}}; }

const std::string& LOCAL_SECRET() {
  // A function-local static is initialised once; concurrent first users wait for it.
  static const std::string secret = uuid::v4().simple() + uuid::v4().simple();
  return secret;
}

std::string agentd_base_url() { return "http://127.0.0.1:" + std::string(AGENTD_PORT); }

ShellInfo shell_info(const ShellState& state) {
  // The managed flag is read with an atomic load.
  return ShellInfo{state.managed.load(), agentd_base_url(), LOCAL_SECRET()};
}

}  // namespace pellum
