/*
 * Points the user's ~/.vardin/config.json at a locally spawned policy service, then starts that
 * service and its supervisor. Nothing happens when something already answers on the service port.
 * The file is read into a ReadConfig, merged by merge_dev_config and rewritten with its old
 * permissions. A missing file starts from an empty object, while an unreadable, non-UTF-8 or
 * invalid JSON file ends the run with the file untouched. Each stop writes one agentd.log line,
 * except when the merge declines, which ends the run silently.
 */
#include "agent_supervision/dev_autoconfig.h"

#include <sys/stat.h>

#include <filesystem>

#include "agent_supervision/agentd_log.h"
#include "agent_supervision/agentd_probe.h"
#include "agent_supervision/supervisors.h"
#include "core/config.h"
#include "core/shell_state.h"
#include "support/fs.h"
#include "support/text.h"
#include "support/json_record.h"

namespace pellum {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// The configuration file as it stands: absent, unusable (the reason logged), or its root.
struct ReadConfig {
  // False only when the file exists but must not be touched. True with no root means the file is
  // absent.
  bool usable = true;
  std::optional<json> root;
};

ReadConfig read_config(const desktop::App& app, const stdfs::path& path) {
  std::error_code ec;
  // An absent file gives {true, none}, so the merge starts from an empty object. If the existence
  // check itself fails, the read below is still attempted and logs the reason.
  if (!stdfs::exists(path, ec) && !ec) return {};
  auto bytes = fs::read_file(path);
  if (!bytes) {
    agentd_log(app, "dev auto-config: could not read " + path.string() + ": " + bytes.error() +
                        ", leaving it untouched");
    return {false, std::nullopt};
  }
  if (!text::is_valid_utf8(*bytes)) {
    agentd_log(app, "dev auto-config: " + path.string() +
                        " is not UTF-8 text, skipping rather than risk clobbering it");
    return {false, std::nullopt};
  }
  auto parsed = json_record::parse(*bytes);
  if (!parsed) {
    agentd_log(app, "dev auto-config: " + path.string() + " has invalid JSON (" + parsed.error() +
                        "), skipping rather than risk clobbering it");
    return {false, std::nullopt};
  }
  return {true, std::move(*parsed)};
}

// A rewrite keeps the permissions the user gave the file; a new file gets the usual ones.
mode_t file_mode(const stdfs::path& path) {
  struct stat st {};
  // Only the permission bits are kept, dropping the file-type bits of st_mode; for example 0100600
  // becomes 0600.
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  return 0666;
}

// Puts the spawned child in the policy slot, where supervise_policy_service watches it and the
// exit callback stops it.
void store_policy_child(ShellState& state, ChildProcess child) {
  auto slot = state.policy_service_child.lock();
  // With an unusable slot the handle is released here and the service runs untracked.
  if (slot) **slot = std::move(child);
}

}  // namespace

// A non-object root is never changed. An object keeps its other members, but its whole
// remote_orchestration entry is replaced by the three local settings, so any other keys inside
// that entry are dropped.
std::optional<json> merge_dev_config(std::optional<json> root, std::string_view repo_root) {
  if (!root) root = json::object();
  if (root->is_object()) {
    auto orchestration = root->find("remote_orchestration");
    if (orchestration != root->end() && orchestration->is_object()) {
      auto url = orchestration->find("policy_service_url");
      // Only a non-empty string counts as set; a URL that is empty or not a string is overwritten.
      if (url != orchestration->end() && url->is_string() && !url->get_ref<const std::string&>().empty())
        return std::nullopt;
    }
  }
  if (!root->is_object()) return std::nullopt;
  (*root)["remote_orchestration"] = {
      {"local_repo_path", std::string(repo_root)},
      {"policy_service_url", "http://127.0.0.1:" + std::to_string(POLICY_SERVICE_PORT)},
      {"provider_plugin", "byok_direct"},
  };
  return root;
}

Task<void> run_dev_autoconfig(desktop::App& app, std::string repo_root, std::uint16_t port) {
  const std::string port_text = std::to_string(port);
  // Whoever runs the answering service, the run ends here, before the configuration file is even
  // read.
  if (co_await probe_port(port)) {
    agentd_log(app, "dev auto-config: policy-service already answering on 127.0.0.1:" + port_text +
                        " (likely docker-compose.dev.yml), skipping native spawn");
    co_return;
  }
  auto home = home_dir();
  if (!home) {
    agentd_log(app, "dev auto-config: could not resolve $HOME, skipping");
    co_return;
  }
  const stdfs::path dir = *home / ".vardin";
  const stdfs::path path = dir / "config.json";

  ReadConfig current = read_config(app, path);
  if (!current.usable) co_return;
  auto merged = merge_dev_config(std::move(current.root), repo_root);
  if (!merged) co_return;

  std::error_code ec;
  // The directory is created only once the merge has decided to write, so a declined merge changes
  // nothing on disk.
  stdfs::create_directories(dir, ec);
  if (ec) {
    agentd_log(app, "dev auto-config: could not create " + dir.string() + ": " + ec.message());
    co_return;
  }
  if (auto written = fs::write_file_replacing(path, text::to_json_pretty(*merged), file_mode(path)); !written) {
    agentd_log(app, "dev auto-config: could not write " + path.string() + ": " + written.error());
    co_return;
  }
  agentd_log(app, "dev auto-config: wrote local-brain backend to " + path.string() + " (repo=" + repo_root + ")");

  // The service is started only after the file is written; a failed write leaves no child and no
  // supervisor.
  auto child = spawn_policy_service(repo_root, port);
  if (!child) {
    agentd_log(app, "dev auto-config: policy-service spawn failed: " + child.error());
    co_return;
  }
  agentd_log(app, "dev auto-config: spawned policy-service on 127.0.0.1:" + port_text +
                      " (pid=" + std::to_string(child->pid()) + ")");
  // Without a ShellState the child handle is not stored. The supervisor is still started, but it
  // finds no state and ends at once.
  if (auto state = app.state<ShellState>()) store_policy_child(*state, std::move(*child));
  start_policy_service_supervisor(app, repo_root, port);
}

}  // namespace pellum
