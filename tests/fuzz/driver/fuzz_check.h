// What a fuzz target uses to state its property: a failed check prints what did not hold and
// aborts, which libFuzzer keeps as a crash input and the corpus replay reports as a failed test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellum::fuzz {

[[noreturn]] void check_failed(const char* condition, const char* file, int line, const std::string& detail);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace pellum::fuzz

// The detail is built only when the check fails.
#define FUZZ_CHECK(condition, detail)                                                   \
  do {                                                                                  \
    if (!(condition)) ::pellum::fuzz::check_failed(#condition, __FILE__, __LINE__, (detail)); \
  } while (false)
