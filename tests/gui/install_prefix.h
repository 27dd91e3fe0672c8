// A prefix that the build is installed into with `cmake --install`, as a user would, for the
// tests of the install tree and of updating an installed shell.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/process.h"

namespace pellum::test {

inline const std::string BINARY_DIR = PELLUM_BINARY_DIR;

// Runs a program to its end; its output when it exits 0, a test failure otherwise.
inline std::string run_ok(ProcessOptions options, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  const std::string what = options.program;
  Process process(std::move(options));
  auto status = process.wait_exit(limit);
  EXPECT_EQ(status, 0) << what << ":\n" << process.output();
  return process.output();
}

// Installs the build under `prefix`, stripped as releases are.
inline void install_build(const std::filesystem::path& prefix) {
  run_ok({"/usr/bin/cmake", {"--install", BINARY_DIR, "--prefix", prefix.string(), "--strip"}, {}, {}, {}});
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace pellum::test
