#include "core/account.h"

#include <sys/stat.h>

#include <array>
#include <system_error>

#include "core/shell_state.h"
#include "support/fs.h"
#include "support/json_record.h"
#include "support/text.h"

namespace pellum {
namespace {

constexpr std::array<json_record::Field, 2> kAccountFields{{{"email"}, {"session_token"}}};

}  // namespace

std::expected<std::filesystem::path, std::string> account_file_path(const desktop::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "account.json";
}

std::string load_account(const desktop::App& app) {
  auto path = account_file_path(app);
  if (!path) return "";
  auto content = fs::read_file(*path);
  if (!content || !text::is_valid_utf8(*content)) return "";
  auto fields = json_record::read(*content, kAccountFields);
  if (!fields) return "";
  const auto& email = (*fields)[0];
  const auto& token = (*fields)[1];
  if (!email.is_string() || !token.is_string()) return "";
  return token.get<std::string>();
}

std::string account_file_text(std::string_view email, std::string_view session_token) {
  return "{\"email\":" + text::to_json(std::string(email)) +
         ",\"session_token\":" + text::to_json(std::string(session_token)) + "}";
}

std::expected<void, std::string> write_account(const desktop::App& app, std::string_view email,
                                               std::string_view session_token) {
  auto path = account_file_path(app);
  if (!path) return std::unexpected(path.error());
  // A failure here shows again, more precisely, as the write's own.
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  // Replaced by rename, never rewritten in place: a crash or a full disk mid-write must not
  // lose the signed-in session, and a reader must never meet half a file.
  auto written = fs::write_file_replacing(*path, account_file_text(email, session_token), S_IRUSR | S_IWUSR);
  if (!written) return std::unexpected(path->string() + ": " + written.error());
  return {};
}

void save_account(const desktop::App& app, std::string_view email, std::string_view session_token) {
  (void)write_account(app, email, session_token);
}

std::string current_session_token(const desktop::App& app) {
  if (auto state = app.state<ShellState>(); state && state->dev.load())
    return std::string(LOCAL_DEV_SESSION_TOKEN);
  return load_account(app);
}

}  // namespace pellum
