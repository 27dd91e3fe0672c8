/*
 * Prints the failed condition with its file, line and detail to stderr, flushes, then aborts.
 */
#include "driver/fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace pellum::fuzz {

void check_failed(const char* condition, const char* file, int line, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n  %s\n", file, line, condition, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace pellum::fuzz
