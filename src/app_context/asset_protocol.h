// Answers a request of the application-asset scheme from the asset store: the key fallbacks that
// let client-side routes load the front end, the content type, and the page's security policy
// with the hashes of the scripts that page may run.
#pragma once

#include "app_context/asset_store.h"
#include "desktop/desktop.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellum {

// `path` is the request URI's path (percent-encoded as sent; a query or fragment is ignored).
// None only when not even "/index.html" is in the store.
std::optional<desktop::AssetResponse> serve_asset(const AssetStore& store, std::string_view path,
                                                  std::string_view base_policy);

// The content type served for a key, by its extension.
std::string_view asset_mime_type(std::string_view key);

// `policy` with `sources` appended to its script-src directive; unchanged when it has none.
std::string policy_with_script_sources(std::string_view policy,
                                       const std::vector<std::string_view>& sources);

}  // namespace pellum
