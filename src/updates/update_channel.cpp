/*
 * Resolves, reads and writes the channel file. Reading falls back to "stable" whenever the
 * directory cannot be resolved or the file is missing, unreadable, not UTF-8, or holds anything
 * but "beta" after trimming. Writing accepts only the two exact words.
 */
#include "updates/update_channel.h"

#include <system_error>

#include "support/fs.h"
#include "support/text.h"

namespace pellum {

std::optional<std::filesystem::path> update_channel_path(const desktop::App& app) {
  auto dir = app.app_config_dir();
  if (!dir) return std::nullopt;
  std::error_code ignored;
  // A failure to create the directory is ignored; reading then falls back to stable, and writing
  // reports the write error.
  std::filesystem::create_directories(*dir, ignored);
  return *dir / UPDATE_CHANNEL_FILE;
}

std::string update_channel(const desktop::App& app) {
  auto path = update_channel_path(app);
  if (!path) return std::string(STABLE_CHANNEL);
  auto content = fs::read_file(*path);
  if (!content || !text::is_valid_utf8(*content)) return std::string(STABLE_CHANNEL);
  // Trimming lets "beta\n", as an editor would save it, still select beta.
  if (text::trim(*content) == BETA_CHANNEL) return std::string(BETA_CHANNEL);
  return std::string(STABLE_CHANNEL);
}

CommandResult get_update_channel(CommandCall& call) { return Json(update_channel(call.app)); }

CommandResult set_update_channel(CommandCall& call) {
  auto channel = call.args.string("channel");
  if (!channel) return std::unexpected(channel.error());
  // Unlike reading, no trimming applies here: " beta" is refused.
  if (*channel != STABLE_CHANNEL && *channel != BETA_CHANNEL)
    return std::unexpected(std::string("channel must be stable or beta"));
  auto path = update_channel_path(call.app);
  if (!path) return std::unexpected(std::string("no config dir"));
  auto written = fs::write_file_replacing(*path, *channel, 0666);
  if (!written) return std::unexpected(written.error());
  return Json(nullptr);
}

}  // namespace pellum
