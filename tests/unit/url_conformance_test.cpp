// The URL parser against the web-platform-tests data: every case of urltestdata.json (parse with
// and without a base, all parts compared) and of toascii.json (hosts through "https://{}/x").
// Each file's tally is printed as "N passed, N failed"; the test fails when any case fails.
#include <gtest/gtest.h>

#include "support/url.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <set>
#include <string>

namespace pellum::url {
namespace {

namespace fs = std::filesystem;

// The copy in tests/data; PELLUM_TESTDATA_DIR in the environment runs a newer one in its place.
fs::path testdata_dir() {
  if (const char* env = std::getenv("PELLUM_TESTDATA_DIR"); env != nullptr && *env != '\0') return env;
  return PELLUM_TESTDATA_DIR;
}

bool is_hex4(std::string_view s) {
  return s.size() >= 4 && std::all_of(s.begin(), s.begin() + 4, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The data holds lone surrogates (\uD800) that a JavaScript string carries and the URL
// constructor turns into U+FFFD; JSON readers refuse them, so they are replaced the same way first.
std::string replace_lone_surrogates(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out += json[i];
      continue;
    }
    if (json[i + 1] != 'u' || !is_hex4(json.substr(i + 2))) {
      out += json.substr(i, 2);
      ++i;
      continue;
    }
    unsigned unit = std::stoul(std::string(json.substr(i + 2, 4)), nullptr, 16);
    bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && json.substr(i + 6, 2) == "\\u" && is_hex4(json.substr(i + 8))) {
      unsigned next = std::stoul(std::string(json.substr(i + 8, 4)), nullptr, 16);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out += json.substr(i, 12);
        i += 11;
        continue;
      }
    }
    out += (high || low) ? std::string_view("\\uFFFD") : json.substr(i, 6);
    i += 5;
  }
  return out;
}

nlohmann::json load(const std::string& name) {
  fs::path path = testdata_dir() / "url" / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return nlohmann::json::array();
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return nlohmann::json::parse(replace_lone_surrogates(text));
}

struct Tally {
  int passed = 0;
  std::set<std::string> failed;

  void print(std::string_view label) const {
    std::cout << label << ": " << passed << " passed, " << failed.size() << " failed" << std::endl;
  }
  void expect_none_failed() const {
    for (const auto& f : failed) ADD_FAILURE() << "fails: " << f;
  }
};

// What the case expects that the parsed URL does not give, empty when all agrees.
std::string mismatch(const nlohmann::json& expected, const Url& url) {
  std::string port = url.port() ? std::to_string(*url.port()) : "";
  const std::pair<const char*, std::string> parts[] = {
      {"href", url.href()},         {"protocol", url.protocol()},     {"username", url.username()},
      {"password", url.password()}, {"host", url.host_and_port()},    {"hostname", url.host()},
      {"port", port},               {"pathname", url.pathname()},     {"search", url.search()},
      {"hash", url.hash()},         {"origin", url.origin()},
  };
  std::string out;
  for (const auto& [key, actual] : parts) {
    if (!expected.contains(key)) continue;
    const std::string want = expected[key].get<std::string>();
    if (want != actual) out += std::string(key) + ": got \"" + actual + "\", want \"" + want + "\"; ";
  }
  return out;
}

TEST(UrlConformance, UrlTestData) {
  Tally tally;
  for (const auto& c : load("urltestdata.json")) {
    if (!c.is_object()) continue;  // comments
    const std::string input = c["input"].get<std::string>();
    const std::string key = c["base"].is_null() ? input : input + " against " + c["base"].get<std::string>();
    std::optional<Url> base;
    bool base_failed = false;
    if (!c["base"].is_null()) {
      auto b = parse(c["base"].get<std::string>());
      if (b) base = *b; else base_failed = true;
    }
    std::string problem;
    if (base_failed) {
      if (!c.value("failure", false)) problem = "base does not parse";
    } else {
      auto url = parse(input, base ? &*base : nullptr);
      if (c.value("failure", false)) {
        if (url) problem = "parsed as " + url->href() + ", want failure";
      } else if (!url) {
        problem = "failed with \"" + url.error() + "\"";
      } else {
        problem = mismatch(c, *url);
      }
    }
    if (problem.empty()) {
      ++tally.passed;
    } else {
      tally.failed.insert(key);
      std::cout << "FAIL " << key << ": " << problem << "\n";
    }
  }
  tally.print("urltestdata");
  tally.expect_none_failed();
}

TEST(UrlConformance, ToAsciiHosts) {
  Tally tally;
  for (const auto& c : load("toascii.json")) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    auto url = parse("https://" + input + "/x");
    std::string problem;
    if (c["output"].is_null()) {
      if (url) problem = "host " + url->host() + ", want failure";
    } else if (!url) {
      problem = "failed with \"" + url.error() + "\"";
    } else if (url->host() != c["output"].get<std::string>() || url->pathname() != "/x") {
      problem = "host " + url->host() + ", want " + c["output"].get<std::string>();
    }
    if (problem.empty()) {
      ++tally.passed;
    } else {
      tally.failed.insert(input);
      std::cout << "FAIL " << input << ": " << problem << "\n";
    }
  }
  tally.print("toascii");
  tally.expect_none_failed();
}

}  // namespace
}  // namespace pellum::url
