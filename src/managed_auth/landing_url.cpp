/*
 * Chooses the landing site's base from the first usable source (environment, user configuration,
 * backend URL, built-in origin) and builds the login URL from it. Each source answers nothing when
 * unusable, so the next one is tried.
 */
#include "managed_auth/landing_url.h"

#include <cstdlib>
#include <optional>

#include "core/config.h"
#include "support/form_urlencoded.h"
#include "support/text.h"

namespace pellum {
namespace {

std::optional<std::string> from_environment() {
  const char* value = std::getenv("VARDIN_LANDING_BASE_URL");
  if (!value) return std::nullopt;
  std::string_view text(value);
  // Invalid UTF-8 or blank text counts as unset; otherwise only trailing slashes are cut, so
  // surrounding spaces survive.
  if (!text::is_valid_utf8(text) || text::trim(text).empty()) return std::nullopt;
  // Only slashes is still a deliberate setting: it gives an empty base.
  return std::string(text::trim_trailing(text, '/'));
}

std::optional<std::string> from_user_config() {
  auto config = read_user_config();
  if (!config || !config->is_object()) return std::nullopt;
  auto deployment = config->find("deployment");
  if (deployment == config->end() || !deployment->is_object()) return std::nullopt;
  auto value = deployment->find("landing_base_url");
  if (value == deployment->end() || !value->is_string()) return std::nullopt;
  std::string_view base = text::trim_trailing(value->get_ref<const std::string&>(), '/');
  // Unlike the environment, a value of only slashes trims to empty here and falls through to the
  // next source.
  if (base.empty()) return std::nullopt;
  return std::string(base);
}

}  // namespace

std::string landing_base() {
  if (auto base = from_environment()) return *base;
  if (auto base = from_user_config()) return *base;
  std::string base = backend_base_url().value_or(std::string(DEFAULT_WEB_ORIGIN));
  base.append("/landing");
  return base;
}

std::string login_url(std::string_view landing_base, std::string_view callback_url) {
  // Form-encoding keeps the callback's own "?", "&" and "=" inside the single callback parameter.
  return std::string(landing_base) + "/signin.html?callback=" + url::form_urlencoded_serialize_bytes(callback_url);
}

}  // namespace pellum
