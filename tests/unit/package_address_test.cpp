#include <gtest/gtest.h>

#include "support/url.h"
#include "updates/updater.h"

namespace pellum {
namespace {

// Where a package (or a redirect on the way to it) may come from: https anywhere; plain http only
// from a loopback address, where no one on the network can see or change it.
TEST(PackageAddresses, HttpsAnywhereAndPlainHttpOnlyFromALoopbackAddress) {
  struct Case {
    std::string url;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{
           {"https://releases.example/pellum-0.2.0.tar.gz", true},
           {"https://203.0.113.9:8443/p.tar.gz", true},
           {"http://127.0.0.1:8091/updates/p.tar.gz", true},
           {"http://127.42.0.7/p.tar.gz", true},
           {"http://[::1]:9/p.tar.gz", true},
           {"http://releases.example/p.tar.gz", false},
           {"http://203.0.113.9/p.tar.gz", false},
           {"http://192.168.1.10/p.tar.gz", false},
           {"http://[::ffff:127.0.0.1]/p.tar.gz", false},  // mapped, reached over IPv6 routing
           {"http://localhost/p.tar.gz", false},             // a name, resolved as the resolver likes
           {"http://127.0.0.1.example/p.tar.gz", false},
           {"http://0x7f000001/p.tar.gz", true},              // the URL parser's 127.0.0.1
           {"ftp://127.0.0.1/p.tar.gz", false},
           {"file:///tmp/p.tar.gz", false},
           {"data:application/gzip;base64,AAAA", false},
       }) {
    auto parsed = url::parse(c.url);
    ASSERT_TRUE(parsed.has_value()) << c.url;
    auto error = package_address_error(*parsed);
    EXPECT_EQ(!error.has_value(), c.allowed) << c.url << ": " << error.value_or("allowed");
    if (error) {
      // The refusal names the scheme that was refused.
      EXPECT_NE(error->find("not " + parsed->scheme()), std::string::npos) << *error;
    }
  }
}

}  // namespace
}  // namespace pellum
