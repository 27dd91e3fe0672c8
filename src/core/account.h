// The signed-in account, kept only in account.json in the data directory (e-mail and session
// token), and the one place the shell gets its session token from. Nothing is held in memory:
// every read goes to the file. Every failure here is silent but write_account's; "" means no
// session. Sign-in writes it; the relay, the pollers and the start-up task read it, so it lives below all of them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/desktop.h"

namespace pellum {

// The session token of the local development setup; set at build time.
inline constexpr std::string_view LOCAL_DEV_SESSION_TOKEN = PELLUM_LOCAL_DEV_SESSION_TOKEN;

// app_data_dir/account.json; the error is the framework's text. Creates nothing.
std::expected<std::filesystem::path, std::string> account_file_path(const desktop::App& app);

// The session token of a valid account file, else "".
std::string load_account(const desktop::App& app);

// The file's only written form: {"email":...,"session_token":...}, compact, UTF-8 unescaped.
std::string account_file_text(std::string_view email, std::string_view session_token);

// Replaces the account file (owner-only permissions), creating its directory when missing.
// The error names the file and gives the system's text.
std::expected<void, std::string> write_account(const desktop::App& app, std::string_view email,
                                               std::string_view session_token);

// write_account for callers that go on the same whether it worked or not.
void save_account(const desktop::App& app, std::string_view email, std::string_view session_token);

// LOCAL_DEV_SESSION_TOKEN while the development flag is set, else load_account.
std::string current_session_token(const desktop::App& app);

}  // namespace pellum
