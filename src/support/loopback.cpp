/*
 * Looks only at the parser's normalized host: IPv4 starting "127." or IPv6 exactly "[::1]".
 */
#include "support/loopback.h"

namespace pellum {

bool is_loopback_address(const url::Url& url) {
  switch (url.host_kind()) {
    case url::HostKind::ipv4: return url.host().starts_with("127.");
    case url::HostKind::ipv6: return url.host() == "[::1]";
    default: return false;
  }
}

}  // namespace pellum
