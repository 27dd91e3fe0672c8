#include "agent_supervision/agentd_launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "agent_supervision/agentd_log.h"
#include "agent_supervision/readiness.h"
#include "core/config.h"
#include "core/log_rotation.h"
#include "support/text.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Kept above 2, so that handing it to the child's standard streams never collides with them.
int dup_above_stdio(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

desktop::Result record_install_error(ShellState& state, const std::string& code) {
  auto error = state.startup_error.lock();
  if (!error) return std::unexpected(std::string(POISONED_LOCK));
  **error = code;
  return std::unexpected(code);
}

std::vector<std::pair<std::string, std::string>> agentd_environment(const desktop::App& app) {
  std::vector<std::pair<std::string, std::string>> env;
  if (auto log = agentd_log_path(app); log && log->has_parent_path()) {
    const fs::path dir = log->parent_path();
    rotate_log(dir / "agentd.log", AGENTD_LOG_MAX_BYTES);
    env.emplace_back("VARDIN_LOG_DIR", dir.string());
  }
  env.emplace_back("VARDIN_AGENTD_HOST", "127.0.0.1");
  env.emplace_back("VARDIN_AGENTD_PORT", std::string(AGENTD_PORT));
  env.emplace_back("VARDIN_AGENTD_SECRET", LOCAL_SECRET());
  env.emplace_back("VARDIN_BACKEND_BASE_URL",
                   backend_base_url().value_or(std::string(DEFAULT_WEB_ORIGIN)));
  return env;
}

Fd open_agentd_log_for_child(const desktop::App& app) {
  auto path = agentd_log_path(app);
  if (!path) return Fd();
  Fd opened(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  return Fd(dup_above_stdio(opened.get()));
}

}  // namespace

std::vector<fs::path> agentd_bundle_candidates(const fs::path& exe_dir) {
  std::vector<fs::path> candidates{exe_dir / "sidecar" / "vardin-agentd"};
  if (exe_dir.has_parent_path() && exe_dir.parent_path() != exe_dir)
    candidates.push_back(exe_dir.parent_path() / "Resources" / "sidecar" / "vardin-agentd");
  candidates.push_back(exe_dir / "vardin-agentd");
  return candidates;
}

std::optional<fs::path> agentd_development_fallback() {
  if (PELLUM_DEV_BUILD) return fs::path(PELLUM_SIDECAR_DIR "/vardin-agentd");
  return std::nullopt;
}

std::optional<fs::path> own_executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

fs::path choose_agentd_path(const std::optional<fs::path>& exe_path) {
  if (auto bin = unicode_env("VARDIN_AGENTD_BIN")) return fs::path(*bin);
  std::optional<fs::path> first;
  if (exe_path && exe_path->has_parent_path()) {
    for (const auto& candidate : agentd_bundle_candidates(exe_path->parent_path())) {
      if (!first) first = candidate;
      if (exists_following_links(candidate)) return candidate;
    }
  }
  if (auto fallback = agentd_development_fallback()) return *fallback;
  return first.value_or(fs::path("vardin-agentd"));
}

desktop::Result spawn_agentd(desktop::App& app, ShellState& state) {
  if (auto code = check_install_location()) return record_install_error(state, *code);

  auto slot = state.agentd_child.lock();
  if (!slot) return std::unexpected(std::string(POISONED_LOCK));
  if (auto& held = **slot) {
    auto exited = held->try_wait();
    if (!exited || !*exited) return {};
    held.reset();
  }

  const fs::path program = choose_agentd_path(own_executable_path());
  if (!exists_following_links(program)) {
    std::string message = "vardin-agentd not found at " + program.string();
    agentd_log(app, message);
    return std::unexpected(message);
  }

  SpawnOptions options;
  options.program = program;
  options.environment = agentd_environment(app);
  Fd out = open_agentd_log_for_child(app);
  Fd err(dup_above_stdio(out.get()));
  if (out) options.stdout_fd = out.get();
  if (err) options.stderr_fd = err.get();

  auto child = spawn_child(options);
  if (!child) return std::unexpected("failed to spawn agentd: " + child.error());

  agentd_log(app, "spawned " + program.string() + " (pid=" + std::to_string(child->pid()) + ")");
  **slot = std::move(*child);
  return {};
}

}  // namespace pellum
