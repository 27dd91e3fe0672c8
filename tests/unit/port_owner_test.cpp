#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "support/port_owner.h"

namespace pellum {
namespace {

// Layout of /proc/net/tcp as the kernel writes it: a header, then one socket per line with the
// local address, the remote address, the state (0A = listening) and, eighth, the owner's uid.
constexpr std::string_view TCP_TABLE =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:223F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4711 1 0 100 0 0 10 0\n"
    "   1: 0100007F:223F 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1002        0 4712 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:1F9A 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 4713 1 0 100 0 0 10 0\n"
    "   3: 0200007F:223F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1004        0 4714 1 0 100 0 0 10 0\n";

constexpr std::string_view TCP6_TABLE =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:223F 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1005        0 5001 1 0 100 0 0 10 0\n"
    "   1: 00000000000000000000000001000000:223F 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1006        0 5002 1 0 100 0 0 10 0\n"
    "   2: 0000000000000000FFFF00000100007F:223F 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1007        0 5003 1 0 100 0 0 10 0\n";

TEST(LoopbackListeners, OnlyListeningSocketsOnTheLoopbackAddressAndPortCount) {
  // The connected socket (state 01), the other port and 127.0.0.2 are not ours to judge.
  EXPECT_EQ(loopback_listener_uids(TCP_TABLE, 8767), std::vector<uid_t>{1000});
  EXPECT_EQ(loopback_listener_uids(TCP_TABLE, 8090), std::vector<uid_t>{1003});
  EXPECT_TRUE(loopback_listener_uids(TCP_TABLE, 80).empty());
}

TEST(LoopbackListeners, WildcardBindingsReachTheLoopbackToo) {
  constexpr std::string_view wildcard =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000:223F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 4711\n";
  EXPECT_EQ(loopback_listener_uids(wildcard, 8767), std::vector<uid_t>{1001});
}

TEST(LoopbackListeners, Ipv6TableCountsTheWildcardAndTheMappedLoopbackButNotIpv6Loopback) {
  // ::1 cannot receive a connection to 127.0.0.1; :: and ::ffff:127.0.0.1 can.
  EXPECT_EQ(loopback_listener_uids(TCP6_TABLE, 8767), (std::vector<uid_t>{1005, 1007}));
}

TEST(LoopbackListeners, MalformedLinesAreSkipped) {
  constexpr std::string_view broken =
      "header\n"
      "   0: 0100007F 00000000:0000 0A\n"
      "   1: 0100007F:XYZ 00000000:0000 0A 0:0 0:0 0 1000\n"
      "   2: 0100007F:223F 00000000:0000 0A 0:0 0:0 0 notanumber\n"
      "\n";
  EXPECT_TRUE(loopback_listener_uids(broken, 8767).empty());
  EXPECT_TRUE(loopback_listener_uids("", 8767).empty());
}

sockaddr_in loopback_end(std::uint16_t port) {
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  end.sin_port = htons(port);
  return end;
}

// A connection accepted on port 0x223F (8767) from port 0x9C40 (40000): the table holds the
// listener, the accepted socket (local end ours) and the peer's socket (local end theirs).
TEST(ConnectionPeer, TheOwnerOfTheSocketAtTheOtherEnd) {
  constexpr std::string_view connected =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:223F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4711 1\n"
      "   1: 0100007F:223F 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 4712 1\n"
      "   2: 0100007F:9C40 0100007F:223F 01 00000000:00000000 00:00000000 00000000  1002        0 4713 1\n"
      "   3: 0100007F:9C41 0100007F:223F 01 00000000:00000000 00:00000000 00000000  1003        0 4714 1\n";
  const sockaddr_in own = loopback_end(8767);
  EXPECT_EQ(connection_peer_uid(connected, own, loopback_end(40000)), 1002u);
  EXPECT_EQ(connection_peer_uid(connected, own, loopback_end(40001)), 1003u);
  EXPECT_EQ(connection_peer_uid(connected, own, loopback_end(40002)), std::nullopt);
  EXPECT_EQ(connection_peer_uid(connected, loopback_end(8768), loopback_end(40000)), std::nullopt);
}

TEST(ConnectionPeer, MappedIpv6EndsAndLowerCaseDigitsCount) {
  constexpr std::string_view mapped =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000ffff00000100007f:9c40 0000000000000000FFFF00000100007F:223F 01 00000000:00000000 00:00000000 00000000  1005        0 5001 1\n";
  EXPECT_EQ(connection_peer_uid(mapped, loopback_end(8767), loopback_end(40000)), 1005u);
}

// A socket without an inode was closed by its owner and is kept only by the kernel (its uid
// then reads 0, which must not pass for root's); a short line has no owner to give.
TEST(ConnectionPeer, OrphanedAndMalformedSocketsHaveNoOwner) {
  constexpr std::string_view orphaned =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:9C40 0100007F:223F 04 00000000:00000000 00:00000000 00000000     0        0 0 1\n"
      "   1: 0100007F:9C41 0100007F:223F 01 00000000:00000000 00:00000000 00000000\n"
      "   2: 0100007F:9C42 0100007F:223F 01 00000000:00000000 00:00000000 00000000  12x4        0 4715 1\n";
  const sockaddr_in own = loopback_end(8767);
  EXPECT_EQ(connection_peer_uid(orphaned, own, loopback_end(40000)), std::nullopt);
  EXPECT_EQ(connection_peer_uid(orphaned, own, loopback_end(40001)), std::nullopt);
  EXPECT_EQ(connection_peer_uid(orphaned, own, loopback_end(40002)), std::nullopt);
  EXPECT_EQ(connection_peer_uid("", own, loopback_end(40000)), std::nullopt);
}

}  // namespace
}  // namespace pellum
