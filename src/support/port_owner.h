// Who listens on a loopback port: before the shell trusts a service it finds answering on
// 127.0.0.1 (hands it secrets, takes its word on settings), it checks that the listening socket
// belongs to this user, since on a shared machine anyone may bind a port first.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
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

// The owner uid of the other end of a loopback connection: the socket in a /proc/net/tcp or
// /proc/net/tcp6 table whose local end is `peer` and whose remote end is `own` (IPv4 ends, also
// found in their IPv4-mapped form). None when there is no such socket, or only one without an
// inode (closed and orphaned: it belongs to nobody any more).
std::optional<uid_t> connection_peer_uid(std::string_view table, const sockaddr_in& own, const sockaddr_in& peer);

// The same from the system's tables for a connected IPv4 socket; none when its ends cannot be read.
std::optional<uid_t> connection_peer_uid(int connected_socket);

}  // namespace pellum
