// The rules of agent supervision that need no process or socket: which policy service the user
// configuration names, how the development configuration is merged, how the agent's replies are
// read and where the agent executable is looked for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent_supervision/agentd_launch.h"
#include "agent_supervision/agentd_probe.h"
#include "agent_supervision/dev_autoconfig.h"
#include "agent_supervision/policy_service.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;

// One configured policy_service_url and the port expected from it.
struct UrlCase {
  const char* name;
  const char* url;
  std::optional<std::uint16_t> port;  // none: nothing is started
};

// Lets GoogleTest print a case by its name in failure messages.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class ConfiguredPolicyServiceUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(ConfiguredPolicyServiceUrl, HostAndPortRules) {
  const UrlCase& c = GetParam();
  json config = {{"remote_orchestration", {{"policy_service_url", c.url}, {"local_repo_path", "~/repo"}}}};
  auto service = configured_policy_service(config);
  if (!c.port) {
    EXPECT_FALSE(service.has_value());
    return;
  }
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->port, *c.port);
  EXPECT_EQ(service->repo_root, "~/repo");  // taken as written
}

// Each instance is named after its case's name field, which must therefore be a valid test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfiguredPolicyServiceUrl,
    testing::Values(UrlCase{"LocalhostWithoutPort", "http://localhost", 8090},
                    UrlCase{"LocalhostPort80Http", "http://localhost:80/", 8090},
                    UrlCase{"Https443", "https://127.0.0.1:443", 8090},
                    UrlCase{"Http443Kept", "http://127.0.0.1:443", 443},
                    UrlCase{"Port9000", "http://127.0.0.1:9000", 9000},
                    UrlCase{"SchemeNotExamined", "ws://localhost:9001", 9001},
                    UrlCase{"UpperCaseHostIsNormalised", "http://LOCALHOST:9002", 9002},
                    UrlCase{"Ipv6Loopback", "http://[::1]:9000", std::nullopt},
                    UrlCase{"OtherHost", "http://policy.example:9000", std::nullopt},
                    UrlCase{"OtherLoopbackAddress", "http://127.0.0.2:9000", std::nullopt},
                    UrlCase{"NotAUrl", "localhost:9000x", std::nullopt},
                    UrlCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers an array root, an empty object, a string orchestration value, a numeric URL, a missing
// repository path and a numeric one.
TEST(ConfiguredPolicyService, KeysMissingOrOfTheWrongTypeStartNothing) {
  const json cases[] = {
      json::array(),
      json::object(),
      {{"remote_orchestration", "x"}},
      {{"remote_orchestration", {{"policy_service_url", 5}, {"local_repo_path", "/r"}}}},
      {{"remote_orchestration", {{"policy_service_url", "http://localhost"}}}},
      {{"remote_orchestration", {{"policy_service_url", "http://localhost"}, {"local_repo_path", 1}}}},
  };
  for (const json& config : cases) EXPECT_FALSE(configured_policy_service(config)) << config.dump();
}

// The orchestration object a merge inserts, with local_repo_path taken from the second argument.
const json DEV_ORCHESTRATION = {{"local_repo_path", "/src/vardin"},
                                {"policy_service_url", "http://127.0.0.1:8090"},
                                {"provider_plugin", "byok_direct"}};

// Without a file, the merge produces a root holding only the orchestration key.
TEST(MergeDevConfig, NoFileGivesOnlyTheOrchestrationKey) {
  EXPECT_EQ(merge_dev_config(std::nullopt, "/src/vardin"), json({{"remote_orchestration", DEV_ORCHESTRATION}}));
}

// An empty, numeric or null URL replaces the whole orchestration object, so gateway_url is
// dropped, while other root keys such as theme are kept.
TEST(MergeDevConfig, EmptyOrNonTextUrlReplacesTheWholeOrchestrationObject) {
  for (json url : {json(""), json(42), json(nullptr)}) {
    json root = {{"theme", "dark"},
                 {"remote_orchestration", {{"policy_service_url", url}, {"gateway_url", "https://gw"}}}};
    auto merged = merge_dev_config(root, "/src/vardin");
    ASSERT_TRUE(merged) << url.dump();
    EXPECT_EQ(*merged, json({{"theme", "dark"}, {"remote_orchestration", DEV_ORCHESTRATION}}));
  }
}

// No value means nothing to write: a non-empty URL is kept as configured, and a root that is not
// an object is not touched.
TEST(MergeDevConfig, ExistingUrlOrNonObjectRootIsLeftAlone) {
  json configured = {{"remote_orchestration", {{"policy_service_url", "http://elsewhere"}}}};
  EXPECT_FALSE(merge_dev_config(configured, "/src/vardin"));
  EXPECT_FALSE(merge_dev_config(json::array({1, 2}), "/src/vardin"));
  EXPECT_FALSE(merge_dev_config(json("text"), "/src/vardin"));
}

TEST(MergeDevConfig, NonObjectOrchestrationIsReplaced) {
  auto merged = merge_dev_config(json{{"remote_orchestration", json::array()}}, "/r");
  ASSERT_TRUE(merged);
  EXPECT_EQ((*merged)["remote_orchestration"]["local_repo_path"], "/r");
}

// The status must be in 200 to 299 and the body must contain the marker with exact letter case;
// trailing bytes that are not valid text do not matter.
TEST(AgentReplies, HealthNeedsA2xxStatusAndTheMarker) {
  EXPECT_TRUE(is_healthy_reply(200, R"({"service":"vardin-agentd"})"));
  EXPECT_TRUE(is_healthy_reply(299, "vardin-agentd\xff"));
  EXPECT_FALSE(is_healthy_reply(200, R"({"status":"ok"})"));
  EXPECT_FALSE(is_healthy_reply(300, "vardin-agentd"));
  EXPECT_FALSE(is_healthy_reply(503, "vardin-agentd"));
  EXPECT_FALSE(is_healthy_reply(200, "VARDIN-AGENTD"));
}

// Only a valid JSON object whose mode is exactly "byok" gives false; other case, a missing mode,
// an array, invalid JSON or trailing text all count as managed.
TEST(AgentReplies, ModeIsByokOnlyForTheExactString) {
  EXPECT_FALSE(managed_from_mode_reply(R"({"mode":"byok"})"));
  EXPECT_TRUE(managed_from_mode_reply(R"({"mode":"BYOK"})"));
  EXPECT_TRUE(managed_from_mode_reply(R"({"flavor":"dev"})"));
  EXPECT_TRUE(managed_from_mode_reply(R"(["byok"])"));
  EXPECT_TRUE(managed_from_mode_reply("not json"));
  EXPECT_TRUE(managed_from_mode_reply(R"({"mode":"byok"} trailing)"));
}

// The flavor falls back to "managed" and the repository root to an empty string when a value is
// not a string or the reply does not parse.
TEST(AgentReplies, FlavorAndRepositoryRootDefaults) {
  auto dev = flavor_from_mode_reply(R"({"flavor":"dev","build_repo_root":"/src"})");
  EXPECT_EQ(dev.flavor, "dev");
  EXPECT_EQ(dev.build_repo_root, "/src");
  auto odd = flavor_from_mode_reply(R"({"flavor":3,"build_repo_root":null})");
  EXPECT_EQ(odd.flavor, "managed");
  EXPECT_EQ(odd.build_repo_root, "");
  EXPECT_EQ(flavor_from_mode_reply("{").flavor, "managed");
}

// For the root directory the list has only two entries, the one inside sidecar and the one in the
// directory itself.
TEST(AgentCandidates, OrderBesideTheExecutableThenBundleResourcesThenTheDirectoryItself) {
  EXPECT_EQ(agentd_bundle_candidates("/opt/Pellum.app/MacOS"),
            (std::vector<fsys::path>{"/opt/Pellum.app/MacOS/sidecar/vardin-agentd",
                                     "/opt/Pellum.app/Resources/sidecar/vardin-agentd",
                                     "/opt/Pellum.app/MacOS/vardin-agentd"}));
  EXPECT_EQ(agentd_bundle_candidates("/"),
            (std::vector<fsys::path>{"/sidecar/vardin-agentd", "/vardin-agentd"}));
}

// A fallback exists exactly when PELLUM_DEV_BUILD is nonzero.
TEST(AgentDevelopmentFallback, OnlyDevelopmentBuildsHaveOne) {
  EXPECT_EQ(agentd_development_fallback().has_value(), bool(PELLUM_DEV_BUILD));
}

}  // namespace
}  // namespace pellum
