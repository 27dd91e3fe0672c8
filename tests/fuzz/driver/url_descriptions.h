// The URL parser's failure descriptions, for targets that check a refusal names one of them.
#pragma once

#include "support/url.h"

#include <set>
#include <string_view>

namespace pellum::fuzz {

inline bool is_url_failure_description(std::string_view text) {
  static const std::set<std::string_view> descriptions = {
      url::kEmptyHost,           url::kInvalidIdn,          url::kInvalidPort,
      url::kInvalidIpv4,         url::kInvalidIpv6,         url::kInvalidDomainCharacter,
      url::kRelativeWithoutBase, url::kRelativeWithOpaqueBase, url::kTooLong};
  return descriptions.contains(text);
}

}  // namespace pellum::fuzz
