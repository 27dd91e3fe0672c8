// The local policy service of development setups (a Python web application served by uvicorn
// from the repository's "policy-service" folder): how it is started, and which one the user
// configuration file names.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/child_process.h"

namespace pellum {

inline constexpr std::uint16_t POLICY_SERVICE_PORT = 8090;

// VARDIN_POLICY_PYTHON when set and not empty; else ~/vardin-venv/bin/python3 or
// <repo>/.venv/bin/python3, the first that is a regular file; else "python3" from PATH.
std::string choose_policy_python(std::string_view repo_root);

// `python -m uvicorn main:app --host 127.0.0.1 --port {port}` in <repo>/policy-service with
// PYTHONPATH=<repo>; the child is not stored anywhere.
std::expected<ChildProcess, std::string> spawn_policy_service(std::string_view repo_root,
                                                              std::uint16_t port);

struct ConfiguredPolicyService {
  std::string repo_root;  // as written, no expansion
  std::uint16_t port;
};

// The local service that remote_orchestration names: policy_service_url on host "127.0.0.1"
// or "localhost" (its port, else POLICY_SERVICE_PORT) and local_repo_path; none otherwise.
std::optional<ConfiguredPolicyService> configured_policy_service(const nlohmann::json& config);

}  // namespace pellum
