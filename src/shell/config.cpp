#include "shell/config.h"

#include <cstdlib>

#include "support/fs.h"
#include "support/text.h"
#include "support/json_record.h"

namespace pellum {
namespace {

// The value under `first` then `second`; none when either key is missing or `first` does not
// hold an object.
const nlohmann::json* key_path(const nlohmann::json& document, const char* first, const char* second) {
  if (!document.is_object()) return nullptr;
  auto outer = document.find(first);
  if (outer == document.end() || !outer->is_object()) return nullptr;
  auto inner = outer->find(second);
  if (inner == outer->end()) return nullptr;
  return &*inner;
}

std::optional<std::string> from_environment() {
  const char* value = std::getenv("VARDIN_BACKEND_BASE_URL");
  if (!value) return std::nullopt;
  std::string_view text(value);
  if (!text::is_valid_utf8(text) || text::trim(text).empty()) return std::nullopt;
  // Blank ends are only a test for "unset"; the value itself is used as given.
  return std::string(text::trim_trailing(text, '/'));
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home);
  if (const char* profile = std::getenv("USERPROFILE")) return std::filesystem::path(profile);
  return std::nullopt;
}

std::optional<std::filesystem::path> user_config_path() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".vardin" / "config.json";
}

std::optional<nlohmann::json> read_user_config() {
  auto path = user_config_path();
  if (!path) return std::nullopt;
  auto content = fs::read_file(*path);
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  auto document = json_record::parse(*content);
  if (!document) return std::nullopt;
  return std::move(*document);
}

std::optional<std::string> backend_base_url() {
  if (auto value = from_environment()) return value;
  auto config = read_user_config();
  if (!config) return std::nullopt;
  // An existing deployment setting wins even when it is unusable: falling back to the gateway
  // would send a deliberately cleared deployment to another backend.
  const nlohmann::json* value = key_path(*config, "deployment", "backend_base_url");
  if (!value) value = key_path(*config, "remote_orchestration", "gateway_url");
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view trimmed = text::trim_trailing(value->get_ref<const std::string&>(), '/');
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

CommandResult get_backend_bootstrap(CommandCall&) {
  return nlohmann::json{{"backendBaseUrl", backend_base_url().value_or("")}};
}

}  // namespace pellum
