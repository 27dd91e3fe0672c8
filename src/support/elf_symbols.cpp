/*
 * Resolves code addresses to demangled function names by reading ELF symbol tables straight from
 * the mapped files. function_at asks dladdr which loaded file holds the address and where it is
 * based. It reads that file's function symbols once into a Module sorted by start and caches the
 * Module by path in modules_. The address is made relative to the base unless the file is a
 * fixed-address executable; then the last symbol starting at or before it must also cover it.
 */
#include "support/elf_symbols.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>


namespace pellum::elf_symbols {

struct Resolver::Module {
  struct Symbol {
    std::uintptr_t start;
    std::uintptr_t end;
    std::string name;
  };
  std::vector<Symbol> symbols;  // sorted by start
  // For any other type, symbol values are offsets from the load base.
  bool absolute = false;        // a non-relocatable executable: symbol values are addresses
};

namespace {

std::unique_ptr<Resolver::Module> read_module(const std::string& file) {
  auto module = std::make_unique<Resolver::Module>();
  // Mapped, not read: a program with debug information is large, and only its section headers
  // and symbol tables are touched.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened or parsed yields an empty module. It is cached like any other, so
  // the file is not tried again and its addresses get no name.
  if (fd < 0) return module;
  struct stat st {};
  void* mapped = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= sizeof(ElfW(Ehdr)))
    mapped = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return module;
  const size_t size = static_cast<size_t>(st.st_size);
  struct Unmap {
    void* at;
    size_t size;
    ~Unmap() { ::munmap(at, size); }
  } unmap{mapped, size};
  const char* data = static_cast<const char*>(mapped);
  ElfW(Ehdr) header;
  std::memcpy(&header, data, sizeof header);
  // Only files of this process's word size are read, because ElfW names the native layout.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32))
    return module;
  module->absolute = header.e_type == ET_EXEC;
  // Each offset and size is checked against the mapping before it is read, so a truncated file
  // gives an empty module rather than a read past its end.
  if (header.e_shoff == 0 || header.e_shentsize != sizeof(ElfW(Shdr)) ||
      header.e_shoff + header.e_shnum * sizeof(ElfW(Shdr)) > size)
    return module;
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  std::memcpy(sections.data(), data + header.e_shoff, header.e_shnum * sizeof(ElfW(Shdr)));

  auto table_of = [&](unsigned type) -> const ElfW(Shdr)* {
    for (const auto& s : sections)
      if (s.sh_type == type && s.sh_link < sections.size()) return &s;
    return nullptr;
  };
  const ElfW(Shdr)* table = table_of(SHT_SYMTAB);
  // The full table is preferred; a stripped file still has the dynamic table of exported symbols.
  if (!table) table = table_of(SHT_DYNSYM);
  if (!table || table->sh_entsize != sizeof(ElfW(Sym)) || table->sh_offset + table->sh_size > size)
    return module;
  // sh_link of a symbol table is the index of its string table, checked in range by table_of.
  const ElfW(Shdr)& strings = sections[table->sh_link];
  if (strings.sh_offset + strings.sh_size > size) return module;

  const size_t count = table->sh_size / sizeof(ElfW(Sym));
  for (size_t i = 0; i < count; ++i) {
    ElfW(Sym) sym;
    std::memcpy(&sym, data + table->sh_offset + i * sizeof sym, sizeof sym);
    // Keeps only function symbols with a nonzero value whose name offset lies inside the string
    // table.
    if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_name >= strings.sh_size)
      continue;
    const char* name = data + strings.sh_offset + sym.st_name;
    // strnlen stops at the string table's end when a name has no terminator.
    const size_t length = strnlen(name, strings.sh_size - sym.st_name);
    // A symbol of size 0 is given one byte, so an address equal to its start still resolves.
    module->symbols.push_back({sym.st_value, sym.st_value + std::max<ElfW(Xword)>(sym.st_size, 1),
                               std::string(name, length)});
  }
  std::sort(module->symbols.begin(), module->symbols.end(),
            [](const auto& a, const auto& b) { return a.start < b.start; });
  return module;
}

std::string demangle(const std::string& name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !plain) return name;
  std::string out(plain);
  std::free(plain);
  return out;
}

}  // namespace

Resolver::Resolver() = default;
Resolver::~Resolver() = default;

std::string Resolver::function_at(const void* address) {
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname) return "";
  // The loader records the main program under the name it was started by, which may be
  // relative to a directory left since; the kernel's link always names the file.
  std::string file = info.dli_fname;
  if (file.empty() || file[0] != '/') file = "/proc/self/exe";
  auto& module = modules_[file];
  if (!module) module = read_module(file);

  auto where = reinterpret_cast<std::uintptr_t>(address);
  // For example, a base of 0x7f0000000000 and an address 0x7f0000001234 look up 0x1234.
  if (!module->absolute) where -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  // upper_bound finds the first symbol starting after the address, so the one before it is the
  // only candidate.
  auto it = std::upper_bound(module->symbols.begin(), module->symbols.end(), where,
                             [](std::uintptr_t a, const auto& s) { return a < s.start; });
  if (it == module->symbols.begin()) return "";
  --it;
  // Past that symbol's end the address falls in a gap, not in a known function.
  if (where >= it->end) return "";
  return demangle(it->name);
}

}  // namespace pellum::elf_symbols
