/*
 * Tests serving the bundled front end from an AssetStore built on the fixture table: how a request
 * path maps to a stored file, which MIME type a key gets from its extension, and how a page's
 * script hashes are added to the content security policy. serve_asset returns an optional response
 * carrying bytes, a MIME type and a policy; each expected response is checked against the fixture
 * file's own bytes.
 */
#include <gtest/gtest.h>

#include "app_context/asset_protocol.h"
#include "fixtures/asset_fixture.h"

#include <vector>

namespace pellum {
namespace {

using test::asset_fixture_file;

// The base policy handed to serve_asset; responses that are not pages must carry it unchanged.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
    "blob: https: http://127.0.0.1:* asset: http://asset.localhost; font-src 'self' data:; "
    "media-src 'self' blob: data: https: http://127.0.0.1:*; worker-src 'self' blob:; connect-src "
    "'self' ipc: http://ipc.localhost http://127.0.0.1:* ws://127.0.0.1:* https: wss:; frame-src "
    "'none'; object-src 'none'; base-uri 'self'; form-action 'self'";

// The leading slash is optional, fragments and queries are dropped, "/about" finds about.html, a
// directory finds its index.html and percent escapes are decoded, e.g. "%73ub" becomes "sub";
// anything not found, even a missing script or malformed escapes, falls back to /index.html.
TEST(AssetProtocol, RequestPathsFallBackToPagesAndTheFrontEnd) {
  AssetStore store(pellum_fixture_assets());
  struct Case {
    std::string path;
    std::string served;  // key whose bytes answer
    std::string mime;
  };
  for (const auto& c : std::vector<Case>{
           {"/index.html", "/index.html", "text/html"},
           {"index.html", "/index.html", "text/html"},
           {"index.html#/quick", "/index.html", "text/html"},
           {"/index.html?from=tray", "/index.html", "text/html"},
           {"/", "/index.html", "text/html"},
           {"", "/index.html", "text/html"},
           {"/settings", "/index.html", "text/html"},
           {"/Index.html", "/index.html", "text/html"},
           {"/about", "/about.html", "text/html"},
           {"/sub", "/sub/index.html", "text/html"},
           {"/sub/", "/sub/index.html", "text/html"},
           {"/%73ub/index.html", "/sub/index.html", "text/html"},
           {"/app.js", "/app.js", "text/javascript"},
           {"/missing.js", "/index.html", "text/html"},
           {"/style.css", "/style.css", "text/css"},
           {"/icon.svg", "/icon.svg", "image/svg+xml"},
           {"/sub/lib/util.mjs", "/sub/lib/util.mjs", "text/javascript"},
           {"/\xff\x01%zz%", "/index.html", "text/html"},
           {"/%00", "/index.html", "text/html"},
       }) {
    auto response = serve_asset(store, c.path, kPolicy);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->bytes, asset_fixture_file(c.served)) << c.path;
    EXPECT_EQ(response->mime_type, c.mime) << c.path;
  }
}

TEST(AssetProtocol, PagesGetTheirScriptHashesInScriptSrc) {
  AssetStore store(pellum_fixture_assets());
  // Builds the expected policy by inserting " hash" for each of the page's hashes right after
  // "script-src 'self'", whose length is 17 characters.
  auto with_hashes = [&](const std::string& page) {
    std::string sources;
    for (auto hash : store.page_script_hashes(page)) sources += " " + std::string(hash);
    std::string policy(kPolicy);
    policy.insert(policy.find("script-src 'self'") + 17, sources);
    return policy;
  };
  struct Case {
    std::string path;
    std::string policy;
  };
  // A route that falls back to a page, such as /settings, gets that page's hashes; scripts and
  // stylesheets get the base policy.
  for (const auto& c : std::vector<Case>{
           {"/index.html", with_hashes("/index.html")},
           {"/settings", with_hashes("/index.html")},
           {"/sub", with_hashes("/sub/index.html")},
           {"/about", with_hashes("/about.html")},
           {"/app.js", std::string(kPolicy)},
           {"/style.css", std::string(kPolicy)},
       }) {
    auto response = serve_asset(store, c.path, kPolicy);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->content_security_policy, c.policy) << c.path;
  }
  // The page's own inline script is allowed, in addition to the two script files.
  EXPECT_EQ(store.page_script_hashes("/index.html").size(), 3u);
}

// With no index page there is no fallback, so even /index.html gets no response.
TEST(AssetProtocol, NothingToServeWithoutAnIndexPage) {
  AssetTable empty;
  EXPECT_FALSE(serve_asset(AssetStore(empty), "/index.html", kPolicy));
}

// Only the last extension counts and its case is ignored, so .js.map is JSON while .tar.gz and a
// dot in a directory name give the octet-stream default.
TEST(AssetProtocol, ContentTypeFollowsTheExtension) {
  struct Case {
    std::string_view key, mime;
  };
  for (const auto& c : std::vector<Case>{
           {"/a.png", "image/png"},
           {"/A.PNG", "image/png"},
           {"/a.jpg", "image/jpeg"},
           {"/favicon.ico", "image/x-icon"},
           {"/m.json", "application/json"},
           {"/f.woff", "font/woff"},
           {"/f.woff2", "font/woff2"},
           {"/x.wasm", "application/wasm"},
           {"/r.txt", "text/plain"},
           {"/app.js.map", "application/json"},
           {"/noext", "application/octet-stream"},
           {"/dir.d/noext", "application/octet-stream"},
           {"/archive.tar.gz", "application/octet-stream"},
       })
    EXPECT_EQ(asset_mime_type(c.key), c.mime) << c.key;
}

// Hashes are appended at the end of the first script-src directive's sources, before any trailing
// spaces; the name matches in any case, script-src-elem does not match, and a policy without
// script-src is returned unchanged.
TEST(AssetProtocol, HashSourcesGoAtTheEndOfScriptSrcOnly) {
  const std::vector<std::string_view> hashes{"'sha256-a'", "'sha256-b'"};
  struct Case {
    std::string_view policy, expected;
  };
  for (const auto& c : std::vector<Case>{
           {"script-src 'self'", "script-src 'self' 'sha256-a' 'sha256-b'"},
           {"default-src 'self';  SCRIPT-SRC 'self'  ; img-src *",
            "default-src 'self';  SCRIPT-SRC 'self' 'sha256-a' 'sha256-b'  ; img-src *"},
           {"script-src-elem 'self'; script-src 'none'",
            "script-src-elem 'self'; script-src 'none' 'sha256-a' 'sha256-b'"},
           {"script-src a; script-src b", "script-src a 'sha256-a' 'sha256-b'; script-src b"},
           {"default-src 'self'", "default-src 'self'"},
           {"", ""},
       })
    EXPECT_EQ(policy_with_script_sources(c.policy, hashes), c.expected) << c.policy;
  // An empty hash list leaves the policy unchanged.
  EXPECT_EQ(policy_with_script_sources("script-src 'self'", {}), "script-src 'self'");
}

}  // namespace
}  // namespace pellum
