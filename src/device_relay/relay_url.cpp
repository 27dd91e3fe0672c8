/*
 * Functions with no side effects that turn RelayInputs into the scheduler base, the gateway URL
 * and the WebSocket URL. For the base, a usable scheduler variable comes first, then the
 * development address, then the configured backend, and finally the default web origin.
 */
#include "device_relay/relay_url.h"

#include "support/text.h"

namespace pellum::device_relay {
namespace {

bool usable_env(const std::optional<std::string>& value) {
  // Unset, invalid UTF-8, or blank after trimming all count as unusable.
  return value && text::is_valid_utf8(*value) && !text::trim(*value).empty();
}

std::string without_trailing_slashes(std::string_view url) { return std::string(text::trim_trailing(url, '/')); }

}  // namespace

bool uses_dev_relay(const RelayInputs& inputs) { return !usable_env(inputs.scheduler_url_env) && inputs.dev; }

std::string relay_base_url(const RelayInputs& inputs) {
  // A usable variable wins even in development, and a value ending in "/" loses that slash.
  if (usable_env(inputs.scheduler_url_env)) return without_trailing_slashes(*inputs.scheduler_url_env);
  if (inputs.dev) return std::string(DEV_RELAY_BASE_URL);
  // Without a configured backend, the default web origin is used before "/scheduler" is appended.
  return without_trailing_slashes(inputs.backend_base_url.value_or(inputs.default_web_origin) + "/scheduler");
}

std::string gateway_url(const RelayInputs& inputs) {
  // In development the gateway is the default web origin, whatever the scheduler variable or
  // backend say.
  if (inputs.dev) return without_trailing_slashes(inputs.default_web_origin);
  return without_trailing_slashes(inputs.backend_base_url.value_or(inputs.default_web_origin));
}

std::string percent_encode_unreserved(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += ch;
    } else {
      encoded += '%';
      // High nibble first, then low: a space (0x20) becomes "%20", and each byte of a multibyte
      // UTF-8 character is encoded separately.
      encoded += hex[c >> 4];
      encoded += hex[c & 0xF];
    }
  }
  return encoded;
}

std::string relay_ws_url(std::string_view base_url, std::string_view device_id) {
  std::string ws_base;
  if (base_url.starts_with("https://")) {
    ws_base = "wss://" + std::string(base_url.substr(8));
  } else if (base_url.starts_with("http://")) {
    ws_base = "ws://" + std::string(base_url.substr(7));
  } else {
    // A base with no recognised scheme is given the secure scheme.
    ws_base = "wss://" + std::string(base_url);
  }
  return ws_base + "/v1/devices/relay?device_id=" + percent_encode_unreserved(device_id);
}

}  // namespace pellum::device_relay
