// embed_assets DIST OUTPUT SYMBOL
// Compiles every regular file under DIST into a brotli-compressed asset table with the script
// hashes of its JavaScript files and of its HTML pages' inline scripts, and writes it to OUTPUT
// as a C++ source whose function SYMBOL returns the table.
#include "app_context/asset_compression.h"
#include "inline_scripts.h"
#include "script_hash.h"
#include "slot_map.h"
#include "table_writer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using namespace pellum::embed;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

std::string lower_extension(const fs::path& path) {
  auto ext = path.extension().string();
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Keys are "/" + the path below the root with "/" separators; sorted so builds are reproducible.
std::vector<std::pair<std::string, fs::path>> list_files(const fs::path& root) {
  if (!fs::is_directory(root)) throw std::runtime_error(root.string() + " is not a directory");
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    files.emplace_back("/" + item.path().lexically_relative(root).generic_string(), item.path());
  }
  std::ranges::sort(files);
  return files;
}

CompiledTable compile(const fs::path& root) {
  CompiledTable table;
  std::vector<std::string> keys;
  for (const auto& [key, path] : list_files(root)) {
    auto bytes = read_file(path);
    CompiledAsset asset{key, pellum::compress_asset(key, bytes), {}};
    auto ext = lower_extension(path);
    if (ext == ".js" || ext == ".mjs") table.global_hashes.push_back(script_hash(bytes));
    if (ext == ".html" || ext == ".htm")
      for (auto script : inline_scripts(bytes)) asset.page_hashes.push_back(script_hash(script));
    keys.push_back(key);
    table.assets.push_back(std::move(asset));
  }
  table.slot_map = build_slot_map(keys);
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets DIST OUTPUT SYMBOL\n";
    return 2;
  }
  try {
    auto table = compile(argv[1]);
    // Written beside the output and renamed, so a failed run never leaves half a table behind.
    fs::path output = argv[2];
    fs::path partial = output;
    partial += ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      write_table(out, table, argv[3]);
      if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, output);
    std::size_t stored = 0;
    for (const auto& asset : table.assets) stored += asset.stored.size();
    std::cout << "embed_assets: " << table.assets.size() << " files, " << stored
              << " bytes compressed, " << table.global_hashes.size() << " script hashes\n";
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
