/*
 * Checks the asset store against a fixture table: each stored stream must decode to its fixture
 * file, lookups must match keys byte for byte, and listing must yield the compressed streams in
 * table order. It also checks the script hashes the store reports for a key: the hashes of the
 * script files, then those of the page's inline scripts. AlteredTable copies the fixture table
 * with only the "/app.js" stream swapped, so damaged or very large streams can go through a fresh
 * store while the other entries stay as they are. The last test reads the table linked into the
 * executable.
 */
#include <gtest/gtest.h>

#include "app_context/asset_compression.h"
#include "app_context/asset_store.h"
#include "fixtures/asset_fixture.h"

#include <openssl/evp.h>

#include <array>
#include <vector>

namespace pellum {
namespace {

using test::asset_fixture_file;

// An independent digest of the script, so the tool's hashing is checked and not restated.
std::string expected_hash(std::string_view script) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(script.data(), script.size(), digest, &size, EVP_sha256(), nullptr);
  // EVP_EncodeBlock writes 4 characters per 3 input bytes plus a terminator: the 32 digest bytes
  // round up to 33, giving 44 characters and a 45th NUL, and only the 44 are kept.
  unsigned char base64[45];
  EVP_EncodeBlock(base64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), 44) + "'";
}

// Listed in ascending byte order; the listing test requires list_assets to yield exactly this
// sequence.
const std::vector<std::string> kFixtureKeys{"/about.html", "/app.js", "/icon.svg", "/index.html",
                                            "/style.css", "/sub/index.html", "/sub/lib/util.mjs"};

TEST(AssetStore, EveryFileDecodesToItsBytes) {
  AssetStore store(pellum_fixture_assets());
  for (const auto& key : kFixtureKeys) {
    auto bytes = store.get_asset(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, asset_fixture_file(key)) << key;
  }
}

TEST(AssetStore, KeysMatchExactly) {
  AssetStore store(pellum_fixture_assets());
  // Each near miss differs from a stored key by case, surrounding space, a missing or doubled
  // slash, the extension, a directory form, a dot segment or bytes that are not valid UTF-8; none
  // may be normalised into a hit.
  for (std::string_view key : {"index.html", "/Index.html", "/INDEX.HTML", "/index.html ",
                               "/index.htm", "//index.html", "/sub", "/sub/", "", "/",
                               "/\xff\xfe", "/../index.html", "/./index.html"}) {
    EXPECT_FALSE(store.get_asset(key)) << key;
  }
  // An embedded NUL is part of the key, not its end.
  EXPECT_FALSE(store.get_asset(std::string_view("/index.html\0x", 13)));
}

TEST(AssetStore, ListsStoredStreamsInTableOrder) {
  AssetStore store(pellum_fixture_assets());
  std::vector<std::string> keys;
  for (const auto& [key, stored] : store.list_assets()) {
    keys.emplace_back(key);
    // The value is the compressed stream as stored, not the file.
    EXPECT_NE(stored, asset_fixture_file(std::string(key))) << key;
    // Recompressing the fixture file under the same key must reproduce the stored bytes exactly,
    // so compress_asset has to give the same output for the same key and content.
    EXPECT_EQ(compress_asset(key, asset_fixture_file(std::string(key))), stored) << key;
  }
  EXPECT_EQ(keys, kFixtureKeys);
}

TEST(AssetStore, GlobalHashesCoverEveryScriptFile) {
  AssetStore store(pellum_fixture_assets());
  // The expected answer holds only the two script files' hashes, in table order.
  auto global = store.page_script_hashes("/icon.svg");
  std::vector<std::string> got(global.begin(), global.end());
  EXPECT_EQ(got, (std::vector<std::string>{expected_hash(asset_fixture_file("/app.js")),
                                           expected_hash(asset_fixture_file("/sub/lib/util.mjs"))}));
  // 8 characters for "'sha256-", 44 of Base64 and the closing quote make 53.
  for (const auto& hash : got) EXPECT_EQ(hash.size(), 53u);
}

TEST(AssetStore, PageHashesFollowTheGlobalOnes) {
  AssetStore store(pellum_fixture_assets());
  // A key absent from the table still yields the global hashes, which are the prefix of every
  // expected answer below.
  const auto global = store.page_script_hashes("/no-such-page.html");
  ASSERT_EQ(global.size(), 2u);
  struct Case {
    std::string key;
    std::vector<std::string> inline_scripts;  // the page's non-empty inline scripts, in order
  };
  for (const auto& c : std::vector<Case>{
           {"/index.html", {"window.fixtureInline = \"one\";"}},
           {"/sub/index.html", {"\n  document.title = \"sub page\";\n"}},
           {"/about.html", {}},
           {"/app.js", {}},
           {"index.html", {}},
       }) {
    // The expected answer is the global hashes followed by the page's inline-script hashes;
    // "index.html" without its slash misses and adds nothing.
    std::vector<std::string_view> expected = global;
    // page owns the strings that expected's string_views point into, so it must live until the
    // comparison below.
    std::vector<std::string> page;
    for (const auto& script : c.inline_scripts) page.push_back(expected_hash(script));
    expected.insert(expected.end(), page.begin(), page.end());
    EXPECT_EQ(store.page_script_hashes(c.key), expected) << c.key;
  }
}

// A copy of the fixture table whose "/app.js" stream is replaced.
struct AlteredTable {
  // stream_ is set before the body runs, so the "/app.js" entry's stored field refers to this
  // object's own string; the object must therefore stay alive and in place while a store built
  // from table() is used.
  explicit AlteredTable(std::string stream) : stream_(std::move(stream)) {
    const auto& base = pellum_fixture_assets();
    entries_.assign(base.entries.begin(), base.entries.end());
    for (auto& entry : entries_)
      if (entry.key == "/app.js") entry.stored = stream_;
    // Copy the base table's other fields first, then point its entries at the altered copy.
    table_ = base;
    table_.entries = entries_;
  }
  const AssetTable& table() const { return table_; }

  std::string stream_;
  std::vector<AssetEntry> entries_;
  AssetTable table_;
};

// Returns an empty string if "/app.js" is absent, which the size assertion below then fails on.
std::string stored_app_js() {
  for (const auto& entry : pellum_fixture_assets().entries)
    if (entry.key == "/app.js") return std::string(entry.stored);
  return {};
}

TEST(AssetStore, DamagedStreamsAreMisses) {
  const auto good = stored_app_js();
  // More than 4 bytes make every truncation case a real, non-empty and shorter prefix.
  ASSERT_GT(good.size(), 4u);
  struct Case {
    const char* what;
    std::string stream;
  };
  for (const auto& c : std::vector<Case>{
           {"empty", ""},
           {"one byte", good.substr(0, 1)},
           {"half", good.substr(0, good.size() / 2)},
           {"last byte missing", good.substr(0, good.size() - 1)},
           {"trailing bytes", good + "junk"},
           {"not brotli", std::string(64, '\xff')},
       }) {
    AlteredTable altered(c.stream);
    AssetStore store(altered.table());
    EXPECT_FALSE(store.get_asset("/app.js")) << c.what;
    EXPECT_TRUE(store.get_asset("/index.html")) << c.what;  // the other entries are unaffected
  }
  // The same AlteredTable path with the untouched stream must decode, so the misses above come
  // from the damage and not from copying the table.
  AlteredTable intact(good);
  EXPECT_EQ(AssetStore(intact.table()).get_asset("/app.js"), asset_fixture_file("/app.js"));
}

TEST(AssetStore, LargeFilesDecodeAcrossManyBlocks) {
  // Poorly compressible content makes both input and output cross many 4096-byte blocks.
  std::string big;
  // A linear congruential generator with a fixed seed; keeping the top byte of each state gives
  // 300000 bytes that compress poorly, so the stream stays large.
  std::uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245u + 12345u;
    big.push_back(static_cast<char>(x >> 24));
  }
  AlteredTable altered(compress_asset("/app.js", big));
  EXPECT_EQ(AssetStore(altered.table()).get_asset("/app.js"), big);
}

}  // namespace
}  // namespace pellum

namespace pellum {
namespace {

// The executable's own table is linked in through pellum_core and answers the front end's page.
TEST(EmbeddedAssets, TheFrontEndPageIsBuiltIn) {
  // Only an "<html" tag is required, so the check holds for any front-end build.
  auto page = embedded_asset_store().get_asset("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<html"), std::string::npos);
}

}  // namespace
}  // namespace pellum
