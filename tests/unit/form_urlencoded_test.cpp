#include <gtest/gtest.h>

#include "support/form_urlencoded.h"

#include <string>
#include <vector>

namespace pellum::url {
namespace {

TEST(FormUrlencodedParse, DecodesNamesAndValues) {
  struct Case {
    std::string input;
    FormPairs pairs;
  };
  const std::vector<Case> cases = {
      // "+" is a space; only the escape gives a literal plus.
      {"a=1+2&b=1%2B2", {{"a", "1 2"}, {"b", "1+2"}}},
      {"q=%2b%2B+", {{"q", "++ "}}},
      {"na+me=v", {{"na me", "v"}}},
      // Escapes without two hex digits stay as written.
      {"a=%&b=%4&c=%zz&d=%%41&e=100%", {{"a", "%"}, {"b", "%4"}, {"c", "%zz"}, {"d", "%A"}, {"e", "100%"}}},
      // Empty pieces are skipped; a piece without "=" is a name with an empty value.
      {"&&a=1&&&b&", {{"a", "1"}, {"b", ""}}},
      {"", {}},
      {"&", {}},
      {"=", {{"", ""}}},
      {"=v", {{"", "v"}}},
      // Only the first "=" splits.
      {"a=b=c", {{"a", "b=c"}}},
      // Repeated names are all kept, in order.
      {"x=1&y=2&x=3&x=", {{"x", "1"}, {"y", "2"}, {"x", "3"}, {"x", ""}}},
      // Decoded bytes are read as UTF-8, ill-formed ones as U+FFFD.
      {"n=%C3%A9", {{"n", "\u00e9"}}},
      {"n=%FF%C3", {{"n", "\uFFFD\uFFFD"}}},
      {"%E2%82=x", {{"\uFFFD", "x"}}},
      {"raw=\xff", {{"raw", "\uFFFD"}}},
      // "?" and "#" are plain bytes here.
      {"a=?#", {{"a", "?#"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencoded_parse(c.input), c.pairs) << c.input;
}

TEST(FormUrlencodedParse, LastOfRepeatedNamesIsFoundByScanning) {
  // The sign-in callback keeps the last occurrence, even an empty one.
  auto pairs = form_urlencoded_parse("session_token=abc&email=a%40b.c&session_token=");
  std::string token = "unset";
  for (const auto& [name, value] : pairs)
    if (name == "session_token") token = value;
  EXPECT_EQ(token, "");
}

TEST(FormUrlencodedSerialize, ByteSerializerKeepsOnlyTheSafeSet) {
  struct Case {
    std::string bytes, out;
  };
  const std::vector<Case> cases = {
      {"AZaz09*-._", "AZaz09*-._"},
      {" ", "+"},
      {"+", "%2B"},
      {"~!'()", "%7E%21%27%28%29"},
      {"a b&c=d", "a+b%26c%3Dd"},
      {"\u00e9", "%C3%A9"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
      {"%", "%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencoded_serialize_bytes(c.bytes), c.out) << c.bytes;
}

TEST(FormUrlencodedSerialize, CallbackUrlOfTheSignInListener) {
  for (int port : {1, 8767, 54321, 65535}) {
    std::string callback = "http://127.0.0.1:" + std::to_string(port) + "/callback";
    EXPECT_EQ(form_urlencoded_serialize_bytes(callback),
              "http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) + "%2Fcallback");
  }
}

TEST(FormUrlencodedSerialize, PairsRoundTripThroughTheParser) {
  const FormPairs pairs = {{"a b", "1+1=2"}, {"", ""}, {"&", "%"}, {"\u00e9", "\U0001F600"}, {"x", ""}};
  std::string text = form_urlencoded_serialize(pairs);
  EXPECT_EQ(text, "a+b=1%2B1%3D2&=&%26=%25&%C3%A9=%F0%9F%98%80&x=");
  EXPECT_EQ(form_urlencoded_parse(text), pairs);
}

}  // namespace
}  // namespace pellum::url
