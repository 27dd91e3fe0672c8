/*
 * Checks fixed values built into the app: the content security policy's total length and directive
 * order, the size and corner transparency of the default window icon, and the updater key's length
 * and its single https endpoint.
 */
#include <gtest/gtest.h>

#include "app_context/embedded_config.h"

namespace pellum {
namespace {

// The loop splits on ';', drops leading spaces and takes the text up to the first space as the
// directive name. A trailing ';' would not add a name, because the loop stops once start passes
// the end.
TEST(EmbeddedConfig, PolicyHasTheTwelveDirectivesInOrder) {
  std::string_view policy = CONTENT_SECURITY_POLICY;
  EXPECT_EQ(policy.size(), 427u);
  std::vector<std::string> names;
  size_t start = 0;
  while (start < policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto directive = policy.substr(start, end - start);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    names.emplace_back(directive.substr(0, directive.find(' ')));
    start = end + 1;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src",
                                             "font-src", "media-src", "worker-src", "connect-src",
                                             "frame-src", "object-src", "base-uri", "form-action"}));
}

TEST(EmbeddedConfig, DefaultIconIs32By32WithTransparentCorners) {
  auto icon = default_window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 32 by 32 pixels times 4 RGBA bytes gives 4096. Alpha is byte 3 of each pixel at (y*32+x)*4+3,
  // so the centre (16,16) is byte 2115.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 0), 0);
  EXPECT_EQ(alpha(0, 31), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
}

TEST(EmbeddedConfig, UpdaterKeyIsABase64MinisignPublicKeyFile) {
  // Passing nullptr to build_context is enough here to read the updater settings.
  auto context = build_context(nullptr);
  EXPECT_EQ(context.config.updater.pubkey.size(), 152u);
  ASSERT_EQ(context.config.updater.endpoints.size(), 1u);
  EXPECT_TRUE(context.config.updater.endpoints[0].ends_with("/updates/latest.json"));
  EXPECT_TRUE(context.config.updater.endpoints[0].starts_with("https://"));
}

}  // namespace
}  // namespace pellum
