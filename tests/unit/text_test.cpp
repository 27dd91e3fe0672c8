#include <gtest/gtest.h>

#include "support/text.h"

namespace pellum::text {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case { std::string in, out; };
  for (const auto& c : std::vector<Case>{
           {"  a b  ", "a b"},
           {"\t\n\r\v\f x", "x"},
           {"\u00a0\u2003x\u3000", "x"},
           {"\u200bx", "\u200bx"},  // zero width space is not White_Space
           {"x\xff ", "x\xff"},
           {"", ""},
       })
    EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, Utf8ValidityAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("h\u00e9llo \U0001F600"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_EQ(lossy_utf8("a\xffz"), "a\uFFFDz");
  // Maximal subparts: a truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(lossy_utf8("\xe2\x82z"), "\uFFFDz");
  EXPECT_EQ(lossy_utf8("\xf0\x80\x80"), "\uFFFD\uFFFD\uFFFD");
}

TEST(Text, JsonTextReplacesInvalidUtf8InsteadOfThrowing) {
  nlohmann::json v = {{"k", std::string("a\xff")}};
  EXPECT_EQ(to_json(v), "{\"k\":\"a\uFFFD\"}");
}

}  // namespace
}  // namespace pellum::text
