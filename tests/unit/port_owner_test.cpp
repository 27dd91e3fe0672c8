#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pellum
