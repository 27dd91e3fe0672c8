/*
 * Checks how the backend base URL is resolved from the VARDIN_BACKEND_BASE_URL variable and
 * ~/.vardin/config.json, how the home directory and config path are found, and what the
 * get_backend_bootstrap command answers. Each ConfigTest runs in its own TempHome, so the config
 * file is written under a private home. SetUp clears USERPROFILE and the URL variable so a value
 * from the outer shell cannot reach a case. The table test rewrites the file and the variable for
 * each case and calls backend_base_url() again each time, which works because the function reads
 * the file on every call, as the edit test shows.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "desktop/headless/headless_app.h"
#include "fixtures/files.h"
#include "fixtures/headless_config.h"
#include "fixtures/temp_home.h"
#include "core/config.h"
#include "shell/dispatcher.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;

// A home of its own with an optional ~/.vardin/config.json and a clean environment.
class ConfigTest : public testing::Test {
 protected:
  // HOME is left to TempHome. Only the two variables that backend_base_url and home_dir can fall
  // back on are removed before each test.
  void SetUp() override {
    home_.unset("USERPROFILE");
    home_.unset("VARDIN_BACKEND_BASE_URL");
  }
  // Replaces the whole file. Cases call this right after removing .vardin, so the write has to
  // create that directory as well.
  void write_config(const std::string& text) { test::write_text(home_ / ".vardin" / "config.json", text); }
  test::TempHome home_{"config"};
};

TEST_F(ConfigTest, BackendBaseUrlPrecedenceAndTrimming) {
  // A nullopt variable means unset, not empty. A nullopt config means there is no file at all. A
  // nullopt expected means backend_base_url gives no value.
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::string> config;
    std::optional<std::string> expected;
  };
  const std::string gateway = R"("remote_orchestration":{"gateway_url":"https://gw.example/"})";
  const Case cases[] = {
      {"blank variable falls through to the file", "   ",
       R"({"deployment":{"backend_base_url":"https://file.example"}})", "https://file.example"},
      {"every trailing slash of the variable goes", "https://env.example//", std::nullopt,
       "https://env.example"},
      {"a leading blank of the variable stays", " https://env.example", std::nullopt,
       " https://env.example"},
      {"the variable wins over the file", "https://env.example",
       R"({"deployment":{"backend_base_url":"https://file.example"}})", "https://env.example"},
      {"deployment null blocks gateway_url", std::nullopt,
       R"({"deployment":{"backend_base_url":null},)" + gateway + "}", std::nullopt},
      {"deployment a number blocks gateway_url", std::nullopt,
       R"({"deployment":{"backend_base_url":5},)" + gateway + "}", std::nullopt},
      {"a lone slash gives none", std::nullopt, R"({"deployment":{"backend_base_url":"/"}})",
       std::nullopt},
      {"deployment a string: gateway_url is used", std::nullopt,
       R"({"deployment":"x",)" + gateway + "}", "https://gw.example"},
      {"deployment without the key: gateway_url is used", std::nullopt,
       R"({"deployment":{},)" + gateway + "}", "https://gw.example"},
      {"blanks in the file are not trimmed", std::nullopt,
       R"({"deployment":{"backend_base_url":" https://b.example/ "}})", " https://b.example/ "},
      {"a top-level array has no keys", std::nullopt, R"([{"deployment":{}}])", std::nullopt},
      {"invalid JSON gives none", std::nullopt, R"({"deployment":)", std::nullopt},
      {"invalid UTF-8 gives none", std::nullopt,
       "{\"deployment\":{\"backend_base_url\":\"https://a.example\"},\"x\":\"\xff\"}", std::nullopt},
      {"no file, no variable", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the whole directory between cases keeps one case's file from feeding the next. The
    // cases without a config depend on this.
    fsys::remove_all(home_ / ".vardin");
    if (c.config) write_config(*c.config);
    if (c.variable) setenv("VARDIN_BACKEND_BASE_URL", c.variable->c_str(), 1);
    else unsetenv("VARDIN_BACKEND_BASE_URL");
    EXPECT_EQ(backend_base_url(), c.expected);
  }
}

// Two writes and two reads in one test show that no value is kept between calls.
TEST_F(ConfigTest, EditsOfTheFileAreSeenByTheNextUse) {
  write_config(R"({"deployment":{"backend_base_url":"https://one.example"}})");
  EXPECT_EQ(backend_base_url(), "https://one.example");
  write_config(R"({"deployment":{"backend_base_url":"https://two.example"}})");
  EXPECT_EQ(backend_base_url(), "https://two.example");
}

// An empty HOME still counts as set, and it yields the relative path .vardin/config.json.
// USERPROFILE is consulted only once HOME is removed. With neither variable set, home_dir and
// read_user_config both give none.
TEST_F(ConfigTest, HomeFallsBackToUserProfileOnlyWhenUnset) {
  setenv("USERPROFILE", "/profile", 1);
  setenv("HOME", "", 1);
  EXPECT_EQ(user_config_path(), fsys::path(".vardin") / "config.json");
  unsetenv("HOME");
  EXPECT_EQ(user_config_path(), fsys::path("/profile/.vardin/config.json"));
  unsetenv("USERPROFILE");
  EXPECT_EQ(home_dir(), std::nullopt);
  EXPECT_EQ(read_user_config(), std::nullopt);
}

// The app is built before any file exists. When nothing resolves, the command answers an empty
// string rather than an error. The second call shows the file is read per call, and that the
// gateway URL comes back with its trailing slash removed.
TEST_F(ConfigTest, BootstrapCommandAnswersTheUrlOrAnEmptyString) {
  desktop::headless::HeadlessApp app(test::app_config(), test::command_handlers());

  auto none = app.invoke("get_backend_bootstrap").get();
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_EQ(none.value, (Json{{"backendBaseUrl", ""}}));

  write_config(R"({"remote_orchestration":{"gateway_url":"https://gw.example/"}})");
  auto some = app.invoke("get_backend_bootstrap").get();
  ASSERT_TRUE(some.ok) << some.error;
  EXPECT_EQ(some.value, (Json{{"backendBaseUrl", "https://gw.example"}}));
}

// Only the form of the origin is pinned: an https scheme and no trailing slash, the same form
// backend_base_url returns.
TEST(DefaultWebOrigin, IsAnHttpsOriginWithoutTrailingSlash) {
  EXPECT_TRUE(DEFAULT_WEB_ORIGIN.starts_with("https://"));
  EXPECT_FALSE(DEFAULT_WEB_ORIGIN.ends_with("/"));
}

}  // namespace
}  // namespace pellum
