// Whether a URL names this machine's loopback interface by address. Every rule about where a
// request may go without leaving the machine starts from this one test.
#pragma once

#include "support/url.h"

namespace pellum {

// An IPv4 host in 127.0.0.0/8 or the IPv6 host ::1. The parser has already brought every
// spelling of an address to one form (127.1, 2130706433 and 0x7f.1 are 127.0.0.1; [0::1] is
// [::1]), so only its result is looked at. A name is never an address here, "localhost" included:
// it is resolved as the resolver likes. An IPv4-mapped address (::ffff:127.0.0.1) is not one
// either: it travels as IPv6.
bool is_loopback_address(const url::Url& url);

}  // namespace pellum
