/*
 * Builds the updater for the app's update channel. On the stable channel the configuration goes to
 * the builder unchanged. On any other channel, the first endpoint in the updater plugin section is
 * rewritten by channel_endpoint and set as the builder's only endpoint. A missing endpoint, an
 * unparsable URL or a refused endpoint list comes back as error text.
 */
#include "updates/channel_updater.h"

#include "updates/update_channel.h"

namespace pellum {

std::string channel_endpoint(std::string_view endpoint, std::string_view channel) {
  const std::string replacement = "/updates/" + std::string(channel) + "/latest.json";
  std::string out;
  size_t start = 0;
  for (size_t at = endpoint.find(STABLE_MANIFEST_PATH); at != std::string_view::npos;
       at = endpoint.find(STABLE_MANIFEST_PATH, start)) {
    out.append(endpoint.substr(start, at - start)).append(replacement);
    start = at + STABLE_MANIFEST_PATH.size();
  }
  out.append(endpoint.substr(start));
  return out;
}

std::expected<std::string, std::string> first_configured_endpoint(const desktop::Json& plugins) {
  const std::string none = "no updater endpoint configured";
  if (!plugins.is_object()) return std::unexpected(none);
  auto section = plugins.find("updater");
  if (section == plugins.end() || !section->is_object()) return std::unexpected(none);
  auto endpoints = section->find("endpoints");
  if (endpoints == section->end() || !endpoints->is_array() || endpoints->empty() || !(*endpoints)[0].is_string())
    return std::unexpected(none);
  return (*endpoints)[0].get<std::string>();
}

std::expected<Updater, std::string> channel_updater(const desktop::App& app) {
  const std::string channel = update_channel(app);
  auto config = updater_config(app);
  UpdaterBuilder builder(config);
  // On stable, every configured endpoint is kept and none is rewritten.
  if (channel == STABLE_CHANNEL) return builder.build();

  auto endpoint = first_configured_endpoint(config->plugins);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto parsed = url::parse(channel_endpoint(*endpoint, channel));
  if (!parsed) return std::unexpected(parsed.error());
  // The rewritten URL replaces the whole configured list, so any later endpoints are dropped on
  // non-stable channels.
  if (auto ok = builder.endpoints({std::move(*parsed)}); !ok) return std::unexpected(ok.error());
  return builder.build();
}

}  // namespace pellum
