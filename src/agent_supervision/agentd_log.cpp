/*
 * Appends plain lines to agentd.log in the application's log directory. Each call resolves and
 * creates the directory, then opens, writes and closes the file. Any failure drops the line
 * silently.
 */
#include "agent_supervision/agentd_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace pellum {

std::optional<std::filesystem::path> agentd_log_path(const desktop::App& app) {
  auto dir = app.app_log_dir();
  if (!dir) return std::nullopt;
  std::error_code ignored;
  std::filesystem::create_directories(*dir, ignored);
  return *dir / "agentd.log";
}

void agentd_log(const desktop::App& app, std::string_view message) {
  auto path = agentd_log_path(app);
  if (!path) return;
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // One write per line, so lines of concurrent writers never mix.
  std::string line(message);
  line += '\n';
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace pellum
