/*
 * Tests two helpers of the embedded assets. inline_scripts pulls the bodies of script elements
 * that have no src attribute out of HTML. build_slot_map produces bucket seeds and slots that,
 * together with the entries, form the AssetTable that AssetStore looks paths up in. The slot map
 * is checked by looking every key back up and by lookups that must find nothing.
 */
#include <gtest/gtest.h>

#include "app_context/asset_store.h"
#include "inline_scripts.h"
#include "slot_map.h"

#include <string>
#include <vector>

namespace pellum::embed {
namespace {

// Tag and attribute names match without regard to letter case and only as whole names, so srcdoc
// and data-src are not src. A > inside a quoted value does not end the tag. Comments hide scripts,
// and an unclosed comment hides the rest of the input. Bodies are kept verbatim, empty bodies are
// dropped but a lone blank is kept, and a body running to the end of input is kept.
TEST(InlineScripts, TakesTheTextOfScriptsWithoutSrc) {
  struct Case {
    std::string html;
    std::vector<std::string> scripts;
  };
  for (const auto& c : std::vector<Case>{
           {"<script>a()</script>", {"a()"}},
           {"<script src=\"x.js\"></script><script>b()</script>", {"b()"}},
           {"<script\nsrc=x.js>ignored</script>", {}},
           {"<SCRIPT TYPE=module>c()</ScRiPt>", {"c()"}},
           {"<script type=\"module\">d()</script >", {"d()"}},
           {"<script srcdoc=\"x\" data-src='y'>e()</script>", {"e()"}},
           {"<script data-x=\"a>b\">f()</script>", {"f()"}},
           {"<!-- <script>hidden()</script> --><script>g()</script>", {"g()"}},
           {"<script></script><script> </script>", {" "}},
           {"<scripts>no()</scripts><noscript>no()</noscript>", {}},
           {"<script>if (a < b) s = \"</div>\";</script>", {"if (a < b) s = \"</div>\";"}},
           {"<script>\r\n  x();\r\n</script>", {"\r\n  x();\r\n"}},
           {"<script>first()</script><p>text</p><script>second()</script>", {"first()", "second()"}},
           {"<script>open()", {"open()"}},
           {"<script", {}},
           {"<!-- never closed <script>x()</script>", {}},
           {"", {}},
       }) {
    auto found = inline_scripts(c.html);
    // Converting to strings lets the comparison work on whatever element type inline_scripts
    // returns.
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), c.scripts) << c.html;
  }
}

// Looks every key up through AssetStore: each entry's page hashes hold its own key, so a lookup
// that lands on the wrong entry shows.
void expect_each_key_finds_itself(const std::vector<std::string>& keys) {
  auto map = build_slot_map(keys);
  std::vector<std::vector<std::string_view>> own(keys.size());
  std::vector<AssetEntry> entries;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    own[i] = {keys[i]};
    entries.push_back({keys[i], {}, own[i]});
  }
  AssetTable table{entries, {}, map.bucket_seeds, map.slots};
  AssetStore store(table);
  // Each key must return exactly its own one-element list. The misses are the empty key, a bare
  // slash, a chunk name with no number and a chunk name with an extra letter, and each must give
  // an empty list.
  for (const auto& key : keys)
    ASSERT_EQ(store.page_script_hashes(key), std::vector<std::string_view>{key}) << key;
  for (std::string_view miss : {"", "/", "/assets/chunk-.js", "/assets/chunk-0.jsx"})
    EXPECT_TRUE(store.page_script_hashes(miss).empty()) << miss;
}

// The key sets are 5000 generated chunk names, a single key, and short keys that differ only in
// letter case or order. An empty key set gives no slots at all.
TEST(SlotMap, EveryKeyOfLargeAndSmallSetsHasItsOwnSlot) {
  std::vector<std::string> many;
  for (int i = 0; i < 5000; ++i) many.push_back("/assets/chunk-" + std::to_string(i) + ".js");
  expect_each_key_finds_itself(many);
  expect_each_key_finds_itself({"/index.html"});
  expect_each_key_finds_itself({"/a", "/b", "/A", "/B", "/ab", "/ba"});
  EXPECT_TRUE(build_slot_map({}).slots.empty());
}

}  // namespace
}  // namespace pellum::embed
