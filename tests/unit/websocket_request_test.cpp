// Turning a URL into a WebSocket opening handshake, and the headers added to it.
#include <gtest/gtest.h>

#include "support/websocket.h"

namespace pellum::websocket {
namespace {

struct UrlCase {
  std::string url;
  bool secure;
  std::string host;
  std::uint16_t port;
  std::string target;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }

class AcceptedUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(AcceptedUrls, SplitIntoHostPortAndTarget) {
  const UrlCase& c = GetParam();
  auto request = handshake_request(c.url);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->secure(), c.secure);
  EXPECT_EQ(request->host(), c.host);
  EXPECT_EQ(request->port(), c.port);
  EXPECT_EQ(request->target(), c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedUrls,
    ::testing::Values(UrlCase{"ws://127.0.0.1:8091/v1/devices/relay?device_id=a%20b", false, "127.0.0.1", 8091,
                              "/v1/devices/relay?device_id=a%20b"},
                      UrlCase{"wss://relay.example.test/x", true, "relay.example.test", 443, "/x"},
                      UrlCase{"WSS://relay.example.test", true, "relay.example.test", 443, "/"},
                      UrlCase{"ws://h.test?q=1", false, "h.test", 80, "/?q=1"},
                      UrlCase{"ws://[::1]:9000/p", false, "::1", 9000, "/p"},
                      UrlCase{"ws://h.test:/p", false, "h.test", 80, "/p"},
                      // A doubled scheme names a host "wss"; it fails when connecting.
                      UrlCase{"wss://wss://h.test/v1", true, "wss", 443, "//h.test/v1"}));

struct RefusedCase {
  const char* name;
  std::string url;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedUrls : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedUrls, GiveADisplayText) {
  auto request = handshake_request(GetParam().url);
  ASSERT_FALSE(request);
  EXPECT_FALSE(request.error().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedUrls,
    ::testing::Values(RefusedCase{"https_scheme", "https://h.test/"}, RefusedCase{"no_scheme", "relay.test"},
                      RefusedCase{"blank_after_scheme", "wss:// https://h.test/v1"},
                      RefusedCase{"fragment", "ws://h.test/#frag"},
                      RefusedCase{"user_info", "ws://user:secret@h.test/"}, RefusedCase{"no_host", "ws:///path"},
                      RefusedCase{"port_zero", "ws://h.test:0/"}, RefusedCase{"port_too_large", "ws://h.test:65536/"},
                      RefusedCase{"port_with_letters", "ws://h.test:80x/"},
                      RefusedCase{"unclosed_ipv6", "ws://[::1/"}, RefusedCase{"blank_in_path", "ws://h.test/a b"},
                      RefusedCase{"non_ascii_path", "ws://h.test/\xc3\xa9"}));

TEST(HandshakeHeaders, ReplaceEarlierValuesOfTheSameName) {
  auto request = handshake_request("ws://h.test/");
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->set_header("Authorization", "Bearer one"));
  ASSERT_TRUE(request->set_header("authorization", "Bearer two"));
  ASSERT_EQ(request->headers().size(), 1u);
  EXPECT_EQ(request->headers()[0].second, "Bearer two");
}

TEST(HandshakeHeaders, RefuseControlCharactersWithoutShowingTheValue) {
  auto request = handshake_request("ws://h.test/");
  ASSERT_TRUE(request);
  for (std::string bad : {std::string("Bearer se\ncret"), std::string("Bearer se\rcret"),
                          std::string("Bearer se\x7f" "cret"), std::string("Bearer se\0cret", 15)}) {
    auto set = request->set_header("Authorization", bad);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().find("cret"), std::string::npos) << set.error();
  }
  EXPECT_TRUE(request->set_header("Authorization", "Bearer tab\there"));
  EXPECT_TRUE(request->headers().size() == 1);
}

}  // namespace
}  // namespace pellum::websocket
