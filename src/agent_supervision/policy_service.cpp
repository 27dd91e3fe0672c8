/*
 * Picks the Python interpreter for the local policy service and spawns uvicorn with it in the
 * repository's policy-service folder. It also reads which local service the configuration names.
 * spawn_policy_service takes the interpreter from choose_policy_python and hands the child back
 * unstored. configured_policy_service accepts only a string URL on one of two literal hosts
 * together with a string repository path.
 */
#include "agent_supervision/policy_service.h"

#include <cstdlib>
#include <filesystem>

#include "core/config.h"
#include "support/text.h"
#include "support/url.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;

// Errors such as a missing path or no permission yield false instead of throwing, so an unusable
// candidate just falls through to the next choice.
bool regular_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

const nlohmann::json* string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

std::string choose_policy_python(std::string_view repo_root) {
  // An empty or non-UTF-8 value is passed over as if unset.
  if (const char* given = std::getenv("VARDIN_POLICY_PYTHON");
      given && *given && text::is_valid_utf8(given))
    return given;
  // The home-directory venv wins over the repository's own .venv when both exist.
  if (auto home = home_dir()) {
    fs::path venv = *home / "vardin-venv" / "bin" / "python3";
    if (regular_file_exists(venv)) return venv.string();
  }
  fs::path repo_venv = fs::path(repo_root) / ".venv" / "bin" / "python3";
  if (regular_file_exists(repo_venv)) return repo_venv.string();
  // The bare name relies on the PATH search that spawn_policy_service switches on.
  return "python3";
}

std::expected<ChildProcess, std::string> spawn_policy_service(std::string_view repo_root,
                                                              std::uint16_t port) {
  const std::string python = choose_policy_python(repo_root);
  SpawnOptions options;
  options.program = python;
  options.search_path = true;
  options.arguments = {"-m", "uvicorn", "main:app", "--host", "127.0.0.1", "--port", std::to_string(port)};
  // The repository root, converted lossily to UTF-8, goes on PYTHONPATH, while the module runs
  // from the policy-service subfolder.
  options.environment = {{"PYTHONPATH", text::lossy_utf8(repo_root)}};
  options.working_directory = fs::path(repo_root) / "policy-service";
  options.stdin_fd = SpawnOptions::kInherit;
  auto child = spawn_child(options);
  // The message names the interpreter that was tried, so a bad choice shows up in the log.
  if (!child)
    return std::unexpected("local policy-service spawn failed (python: " + python + "): " + child.error());
  return child;
}

std::optional<ConfiguredPolicyService> configured_policy_service(const nlohmann::json& config) {
  if (!config.is_object()) return std::nullopt;
  auto orchestration = config.find("remote_orchestration");
  if (orchestration == config.end() || !orchestration->is_object()) return std::nullopt;

  const nlohmann::json* service_url = string_member(*orchestration, "policy_service_url");
  if (!service_url) return std::nullopt;
  auto parsed = url::parse(service_url->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  // Not the loopback-address test: the setting names exactly these two hosts ([::1], 127.0.0.2 start nothing).
  if (parsed->host() != "127.0.0.1" && parsed->host() != "localhost") return std::nullopt;
  // The parser drops a port equal to the scheme's default, so http://localhost:80 means 8090.
  const std::uint16_t port = parsed->port().value_or(POLICY_SERVICE_PORT);

  const nlohmann::json* repo = string_member(*orchestration, "local_repo_path");
  if (!repo) return std::nullopt;
  // The path is returned as written, with no expansion. Without local_repo_path even a valid local
  // URL gives none.
  return ConfiguredPolicyService{repo->get<std::string>(), port};
}

}  // namespace pellum
