/*
 * Builds Settings from environment variables, starting from the struct's defaults and overriding
 * only what is set. The first unreadable number stops reading and returns an error naming that
 * variable. Numbers are parsed strictly, flags by presence, and strings mostly as given.
 */
#include "settings.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace agentd {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // Unset and set-but-empty stay distinct here; each caller decides how to treat empty.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Set, not empty and not "0": tests switch flags on with "1".
bool env_flag(const char* name) {
  auto value = env(name);
  return value && !value->empty() && *value != "0";
}

template <class Number>
std::expected<std::optional<Number>, std::string> env_number(const char* name) {
  auto text = env(name);
  // Unset or empty yields no value, so the default stays.
  if (!text || text->empty()) return std::optional<Number>{};
  Number number{};
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
  // The whole text must be a number: "8080x" fails on the leftover, "70000" fails as out of range
  // for a 16-bit port, and "-1" fails for an unsigned type.
  if (error != std::errc{} || end != text->data() + text->size()) {
    return std::unexpected(std::string("invalid ") + name + ": \"" + *text + "\"");
  }
  return std::optional<Number>{number};
}

}  // namespace

std::expected<Settings, std::string> settings_from_environment() {
  Settings s;
  if (auto host = env("VARDIN_AGENTD_HOST"); host && !host->empty()) s.host = *host;
  auto port = env_number<std::uint16_t>("VARDIN_AGENTD_PORT");
  if (!port) return std::unexpected(port.error());
  if (*port) s.port = **port;
  // Only presence is recorded, so the value never enters Settings or the log.
  s.secret_given = env("VARDIN_AGENTD_SECRET").has_value();
  s.backend_base_url = env("VARDIN_BACKEND_BASE_URL").value_or("");
  s.log_dir = env("VARDIN_LOG_DIR").value_or("");

  if (auto mode = env("VARDIN_STANDIN_MODE")) s.mode = *mode;
  if (auto flavor = env("VARDIN_STANDIN_FLAVOR")) s.flavor = *flavor;
  if (auto root = env("VARDIN_STANDIN_REPO_ROOT")) s.build_repo_root = *root;
  s.mode_body = env("VARDIN_STANDIN_MODE_BODY");
  auto mode_status = env_number<unsigned>("VARDIN_STANDIN_MODE_STATUS");
  if (!mode_status) return std::unexpected(mode_status.error());
  if (*mode_status) {
    // Narrower than the number parse: 99 or 1000 parse fine but are refused here.
    if (**mode_status < 100 || **mode_status > 999) {
      return std::unexpected("invalid VARDIN_STANDIN_MODE_STATUS: out of range");
    }
    s.mode_status = **mode_status;
  }

  auto crash = env_number<long long>("VARDIN_STANDIN_CRASH_AFTER_MS");
  if (!crash) return std::unexpected(crash.error());
  if (*crash) s.crash_after = std::chrono::milliseconds(**crash);
  s.exit_at_once = env_flag("VARDIN_STANDIN_EXIT_AT_ONCE");
  auto delay = env_number<long long>("VARDIN_STANDIN_HEALTH_DELAY_MS");
  if (!delay) return std::unexpected(delay.error());
  if (*delay) s.health_delay = std::chrono::milliseconds(**delay);
  s.health_no_marker = env_flag("VARDIN_STANDIN_HEALTH_NO_MARKER");
  // An empty path counts as unset, so the empty notices list is served.
  if (auto file = env("VARDIN_STANDIN_SUGGESTIONS_FILE"); file && !file->empty()) {
    s.suggestions_file = *file;
  }
  return s;
}

}  // namespace agentd
