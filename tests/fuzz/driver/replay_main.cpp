// Runs a fuzz target without libFuzzer: every file of the directories given on the command line
// is fed to it once, in name order. A seed directory must hold inputs; the crash directory may
// be missing or empty. Used by the ordinary test run to keep the targets compiling and the inputs
// that once failed passing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SEED_DIR [CRASH_DIR...]\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const fs::path dir = argv[i];
    std::vector<fs::path> inputs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
      if (entry.is_regular_file() && entry.path().filename() != "README") inputs.push_back(entry.path());
    if (i == 1 && inputs.empty()) {
      std::fprintf(stderr, "no seed inputs in %s\n", dir.c_str());
      return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
      std::ifstream in(path, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Named first, so a failing input is known even when the target aborts.
      std::fprintf(stderr, "%s\n", path.c_str());
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%s: %zu inputs\n", dir.c_str(), inputs.size());
  }
  return 0;
}
