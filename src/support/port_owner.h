// Who listens on a loopback port: before the shell trusts a service it finds answering on
// 127.0.0.1 (hands it secrets, takes its word on settings), it checks that the listening socket
// belongs to this user, since on a shared machine anyone may bind a port first.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace pellum {

// The owner uids of the listening sockets in a /proc/net/tcp or /proc/net/tcp6 table that a
// connection to 127.0.0.1:`port` could reach: bound to 127.0.0.1 or to the wildcard address
// (IPv4, or IPv6 `::` and `::ffff:127.0.0.1`, which dual-stack sockets serve).
std::vector<uid_t> loopback_listener_uids(std::string_view table, std::uint16_t port);

// The same for the system's tables (IPv4 and IPv6).
std::vector<uid_t> loopback_listener_uids(std::uint16_t port);

// True when at least one such listener exists and every one of them belongs to this process's
// effective user.
bool listening_socket_owned_by_me(std::uint16_t port);

}  // namespace pellum
