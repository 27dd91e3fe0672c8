// The process-wide state of local agent supervision (the children the shell started, the
// recorded start-up error, the ready / managed / development flags) and the records the front end
// gets from it: ShellInfo (how to reach the agent) and ShellError. Agent supervision writes it;
// the relay, the account and the shell read its flags, so it lives below all of them.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "support/child_process.h"
#include "support/guarded.h"

namespace pellum {

struct ShellState {
  Guarded<std::optional<ChildProcess>> agentd_child;
  Guarded<std::optional<ChildProcess>> policy_service_child;
  Guarded<std::optional<std::string>> startup_error;
  std::atomic<bool> ready{false};
  std::atomic<bool> managed{true};
  std::atomic<bool> dev{false};
};

// The agent daemon's fixed port.
inline constexpr std::string_view AGENTD_PORT = "8767";

struct ShellInfo {
  bool managed = true;
  std::string agentd_url;
  std::string local_secret;

  // Compact, keys in the order managed, agentdUrl, localSecret.
  std::string json_text() const;
  // The same record as a JSON value (for the channel and events, whose values order their keys).
  nlohmann::ordered_json to_json() const;
};

struct ShellError {
  std::string code;
  std::string message;

  // Compact, keys in the order code, message.
  std::string json_text() const;
  nlohmann::ordered_json to_json() const;
};

// The per-process secret shared by the front end and the agent daemon: the simple forms of two
// random version-4 UUIDs (64 lower-case hexadecimal digits). Made once, at the first use; it
// stays in memory and leaves the process only through ShellInfo and the agent's environment.
const std::string& LOCAL_SECRET();

// "http://127.0.0.1:" followed by AGENTD_PORT.
std::string agentd_base_url();

// The current ShellInfo: `managed` now, the agent's loopback URL and the secret. Takes no lock.
ShellInfo shell_info(const ShellState& state);

}  // namespace pellum
