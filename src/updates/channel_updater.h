// The updater for the channel in force: the configured endpoints on "stable"; on another
// channel the first configured endpoint with its manifest path moved under the channel's name.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/desktop.h"
#include "updates/updater.h"

namespace pellum {

inline constexpr std::string_view STABLE_MANIFEST_PATH = "/updates/latest.json";

// `endpoint` with every "/updates/latest.json" replaced by "/updates/{channel}/latest.json".
std::string channel_endpoint(std::string_view endpoint, std::string_view channel);

// The first endpoint of the updater's plugin section, or "no updater endpoint configured".
std::expected<std::string, std::string> first_configured_endpoint(const desktop::Json& plugins);

std::expected<Updater, std::string> channel_updater(const desktop::App& app);

}  // namespace pellum
