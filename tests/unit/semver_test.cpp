/*
 * These tests check semantic version parsing and precedence, and how a release manifest is read
 * for one platform key against the running version. Precedence rows are all compared with 0.1.0,
 * malformed strings must parse to an empty optional, and a known list of pre-releases must sort
 * ascending. read_manifest gives a two-level result: the outer level holds an error text on
 * failure, and the inner optional is empty when the manifest offers nothing newer than the running
 * version.
 */
#include <gtest/gtest.h>

#include "updates/semver.h"
#include "updates/updater.h"

namespace pellum {
namespace {

TEST(SemanticVersion, PrecedenceAgainstTheRunningVersion) {
  struct Case {
    std::string version;
    int order;  // compared with 0.1.0
  };
  for (const auto& c : std::vector<Case>{
           {"0.1.0", 0},
           {"0.1.0+build.7", 0},  // build metadata takes no part
           {"0.1.1", 1},
           {"0.2.0", 1},
           {"1.0.0", 1},
           {"0.0.9", -1},
           {"0.1.0-beta.1", -1},  // a pre-release comes before its release
           {"0.1.1-alpha", 1},
           {"0.10.0", 1},  // numeric, not textual
       }) {
    auto v = semver::parse(c.version);
    ASSERT_TRUE(v.has_value()) << c.version;
    auto order = semver::compare(*v, *semver::parse("0.1.0"));
    // Only the sign of compare's result is checked, so compare may return any negative or positive
    // magnitude.
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.version;
  }
}

// The list shows numeric identifiers ranking below alphanumeric ones ("alpha.1" before
// "alpha.beta") and being compared as numbers ("beta.2" before "beta.11").
TEST(SemanticVersion, PreReleaseIdentifiersCompareInOrder) {
  // Each is below the next, as semver.org lists them.
  const std::vector<std::string> ascending{"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"};
  // Only neighbouring pairs are compared; i + 1 < size stops at the second-to-last entry.
  for (size_t i = 0; i + 1 < ascending.size(); ++i)
    EXPECT_TRUE(semver::compare(*semver::parse(ascending[i]), *semver::parse(ascending[i + 1])) < 0) << ascending[i];
}

TEST(SemanticVersion, MalformedVersionsAreRefused) {
  // The refused forms include missing or extra parts, leading zeros in a number or numeric
  // pre-release ("01.0.0", "1.0.0-01"), an empty pre-release, build or identifier ("1.0.0-",
  // "1.0.0+", "a..b"), a "v" prefix and leading space.
  for (const std::string bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "v1.0.0", "1.0.0+",
                                "1.x.0", " 1.0.0", "1.0.0-a..b"})
    EXPECT_FALSE(semver::parse(bad).has_value()) << bad;
}

// With a platforms map, url and signature come from the entry named by the platform key, while
// version and notes come from the top level.
TEST(ReleaseManifest, ReadsTheEntryOfThisPlatform) {
  auto update = read_manifest(R"({"version":"0.2.0","notes":"n","pub_date":"2024-01-01T00:00:00Z","platforms":{
      "darwin-aarch64":{"url":"https://x/mac","signature":"m"},
      "linux-x86_64":{"url":"https://x/linux","signature":"s"}}})", "linux-x86_64", "0.1.0");
  ASSERT_TRUE(update.has_value()) << update.error();
  ASSERT_TRUE(update->has_value());
  EXPECT_EQ((*update)->version, "0.2.0");
  EXPECT_EQ((*update)->notes, "n");
  EXPECT_EQ((*update)->url, "https://x/linux");
  EXPECT_EQ((*update)->signature, "s");
}

// The rows show that a manifest which is not newer succeeds with no update and needs nothing else.
// A newer one fails when it lacks a url and signature for this platform, at the top level or in
// platforms. A missing or non-numeric version, a non-object, or text that is not JSON also fails.
TEST(ReleaseManifest, OutcomesOfManifestForms) {
  struct Case {
    std::string body;
    bool ok;
    bool update;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"version":"0.2.0","url":"https://x/p","signature":"s"})", true, true},
           {R"({"version":"0.1.0","url":"https://x/p","signature":"s"})", true, false},
           {R"({"version":"0.0.1"})", true, false},  // not newer: nothing else is needed
           {R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})", false, false},
           {R"({"version":"0.2.0"})", false, false},
           {R"({"url":"https://x/p","signature":"s"})", false, false},
           {R"({"version":"two","url":"https://x/p","signature":"s"})", false, false},
           {R"([1])", false, false},
           {"not json", false, false},
       }) {
    auto result = read_manifest(c.body, "linux-x86_64", "0.1.0");
    EXPECT_EQ(result.has_value(), c.ok) << c.body;
    // The inner optional is read only when the outer result holds a value.
    if (result) {
      EXPECT_EQ(result->has_value(), c.update) << c.body;
    }
  }
}

}  // namespace
}  // namespace pellum
