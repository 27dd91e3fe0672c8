// Function names for code addresses, read from the symbol tables of the loaded ELF files
// (the full table where the file has one, else the dynamic one), for backtraces of a program
// that exports none of its own symbols.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace pellum::elf_symbols {

// Looks up addresses of one backtrace; keeps each file's table it has read until destroyed.
class Resolver {
 public:
  Resolver();
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The demangled name of the function that contains `address`, or "" when unknown.
  std::string function_at(const void* address);

  struct Module;

 private:
  std::map<std::string, std::unique_ptr<Module>> modules_;
};

}  // namespace pellum::elf_symbols
