// Semantic versions (semver.org 2.0.0): parsing and precedence, which decides whether a
// release is newer than the running shell. Build metadata takes no part in precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pellum::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::string build;

  std::string text() const;
};

std::expected<Version, std::string> parse(std::string_view text);

// Precedence: numeric core, then a release above its pre-releases, then identifier by identifier.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace pellum::semver
