// The loopback-address test and the rules built on it, side by side over the same hosts: plain
// http for update packages, the policy service the user configuration may start, and the typed
// pane addresses that get http (these two keep rules of their own). The HTTP client's direct
// connections are checked against real servers in the integration tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>

#include "agent_supervision/policy_service.h"
#include "browser_pane/pane_url.h"
#include "support/loopback.h"
#include "support/url.h"
#include "updates/updater.h"

namespace pellum {
namespace {

struct HostCase {
  std::string host;      // as written in a URL after "http://"
  bool address;          // is_loopback_address of http://HOST:8090/
  bool package_over_http;
  bool policy_service;   // a policy_service_url of http://HOST:8090/ starts one
  bool pane_local;       // "HOST:8090" typed into the pane gets http rather than https
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << '"' << c.host << '"'; }

class LoopbackHost : public testing::TestWithParam<HostCase> {};

TEST_P(LoopbackHost, EachRuleGivesItsAnswer) {
  const HostCase& c = GetParam();
  const std::string text = "http://" + c.host + ":8090/";
  auto parsed = url::parse(text);
  EXPECT_EQ(parsed && is_loopback_address(*parsed), c.address);
  EXPECT_EQ(parsed && !package_address_error(*parsed), c.package_over_http);

  nlohmann::json config = {{"remote_orchestration", {{"policy_service_url", text}, {"local_repo_path", "/r"}}}};
  EXPECT_EQ(configured_policy_service(config).has_value(), c.policy_service);

  auto typed = browser_pane::normalize_pane_url(c.host + ":8090");
  EXPECT_EQ(typed && typed->starts_with("http://"), c.pane_local) << typed.value_or(typed.error());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LoopbackHost,
    testing::Values(
        //       host                  address package policy pane
        HostCase{"127.0.0.1",             true,  true,  true,  true},
        HostCase{"127.0.0.2",             true,  true,  false, false},
        HostCase{"127.255.255.254",       true,  true,  false, false},
        // Other spellings of 127.0.0.1, which the parser rewrites before any rule sees them.
        HostCase{"127.1",                 true,  true,  true,  false},
        HostCase{"2130706433",            true,  true,  true,  false},
        HostCase{"0x7f.1",                true,  true,  true,  false},
        HostCase{"0177.0.0.1",            true,  true,  true,  false},
        HostCase{"[::1]",                 true,  true,  false, true},
        HostCase{"[0:0:0:0:0:0:0:1]",     true,  true,  false, false},
        HostCase{"::1",                   false, false, false, false},  // not a URL without brackets
        // The name: the policy service and the pane take it, a package never comes from it.
        HostCase{"localhost",             false, false, true,  true},
        HostCase{"LOCALHOST",             false, false, true,  false},
        HostCase{"localhost.",            false, false, false, true},
        HostCase{"LocalHost.",            false, false, false, false},
        HostCase{"sub.localhost",         false, false, false, false},
        // Looks local, is not.
        HostCase{"0.0.0.0",               false, false, false, false},
        HostCase{"[::]",                  false, false, false, false},
        HostCase{"[::ffff:127.0.0.1]",    false, false, false, false},
        HostCase{"[::2]",                 false, false, false, false},
        HostCase{"128.0.0.1",             false, false, false, false},
        HostCase{"126.255.255.255",       false, false, false, false},
        HostCase{"localhost.evil.com",    false, false, false, true},
        HostCase{"127.0.0.1.evil.com",    false, false, false, true},
        HostCase{"127.evil.com",          false, false, false, false},
        HostCase{"evil.com",              false, false, false, false}),
    [](const testing::TestParamInfo<HostCase>& info) {
      std::string name;
      for (char ch : info.param.host) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name + "_" + std::to_string(info.index);
    });

TEST(LoopbackAddress, OnlyHostsThatTheParserReadAsAddressesCount) {
  struct Case {
    const char* url;
    bool address;
  };
  for (const auto& c : std::vector<Case>{
           {"https://127.0.0.1/", true},
           {"ws://127.0.0.1:8091/v1", true},
           {"sc://[::1]/", true},         // brackets make an IPv6 address in any scheme
           {"sc://127.0.0.1/", false},    // other schemes keep other hosts as written: opaque
           {"file:///tmp/x", false},
           {"mailto:a@127.0.0.1", false},
       }) {
    auto parsed = url::parse(c.url);
    ASSERT_TRUE(parsed) << c.url;
    EXPECT_EQ(is_loopback_address(*parsed), c.address) << c.url;
  }
}

}  // namespace
}  // namespace pellum
