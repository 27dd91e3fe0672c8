// Writes a compiled asset table as a C++ source of constant data plus one function that returns
// it, so the table costs nothing at start-up and links like any other object.
#pragma once

#include "slot_map.h"

#include <ostream>
#include <string>
#include <vector>

namespace pellum::embed {

struct CompiledAsset {
  std::string key;
  std::string stored;                    // brotli stream
  std::vector<std::string> page_hashes;  // inline scripts of an HTML page
};

struct CompiledTable {
  std::vector<CompiledAsset> assets;  // table order
  std::vector<std::string> global_hashes;
  SlotMap slot_map;  // indices into `assets`
};

// `symbol` names the function (global namespace) that returns the table.
void write_table(std::ostream& out, const CompiledTable& table, const std::string& symbol);

}  // namespace pellum::embed
