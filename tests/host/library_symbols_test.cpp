// The extension library exports nothing of its own: the host finds the provider through the entry the
// library registers at load time, never by a name. The test reads the library's dynamic symbol table
// from the ELF file itself and fails on every symbol the library defines and makes visible.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

#ifndef CADENO_EXTENSION_PATH
#error "CADENO_EXTENSION_PATH must name the built extension library"
#endif

// What the library may export. Empty: the host looks up no name in it.
const std::vector<std::string> kAllowedExports = {};

std::vector<char> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<char> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return {};
  return bytes;
}

template <class T>
bool readAt(const std::vector<char>& file, uint64_t offset, T* out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

// Names of the defined, non-local symbols of the dynamic symbol table (.dynsym), or a failure.
::testing::AssertionResult exportedSymbols(const std::vector<char>& file, std::vector<std::string>* names) {
  Elf64_Ehdr eh;
  if (!readAt(file, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) {
    return ::testing::AssertionFailure() << "not a 64-bit ELF file";
  }
  if (eh.e_machine != EM_AARCH64) return ::testing::AssertionFailure() << "not ARM64 code";
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  for (uint16_t i = 0; i < eh.e_shnum; ++i) {
    if (!readAt(file, eh.e_shoff + static_cast<uint64_t>(i) * eh.e_shentsize, &sections[i])) {
      return ::testing::AssertionFailure() << "section header " << i << " outside the file";
    }
  }
  bool found = false;
  for (const Elf64_Shdr& sh : sections) {
    if (sh.sh_type != SHT_DYNSYM) continue;
    found = true;
    if (sh.sh_link >= sections.size() || sh.sh_entsize != sizeof(Elf64_Sym)) {
      return ::testing::AssertionFailure() << "malformed .dynsym";
    }
    const Elf64_Shdr& strings = sections[sh.sh_link];
    for (uint64_t k = 0; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym sym;
      if (!readAt(file, sh.sh_offset + k * sizeof(Elf64_Sym), &sym)) {
        return ::testing::AssertionFailure() << "symbol " << k << " outside the file";
      }
      if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_LOCAL) continue;
      if (sym.st_name >= strings.sh_size) return ::testing::AssertionFailure() << "bad symbol name";
      const char* name = file.data() + strings.sh_offset + sym.st_name;
      names->push_back(std::string(name, strnlen(name, strings.sh_size - sym.st_name)));
    }
  }
  if (!found) return ::testing::AssertionFailure() << "no dynamic symbol table";
  return ::testing::AssertionSuccess();
}

TEST(LibrarySymbols, ExportsOnlyWhatTheHostNeeds) {
  const std::vector<char> file = readFile(CADENO_EXTENSION_PATH);
  ASSERT_FALSE(file.empty()) << "cannot read " << CADENO_EXTENSION_PATH;
  std::vector<std::string> exported;
  ASSERT_TRUE(exportedSymbols(file, &exported));
  for (const std::string& name : exported) {
    bool allowed = false;
    for (const std::string& a : kAllowedExports) allowed = allowed || a == name;
    EXPECT_TRUE(allowed) << "liblumeroid_cadeno.so exports " << name;
  }
}

// The reader itself: the host's own library exports its interface, so the same reading finds names.
TEST(LibrarySymbols, TheReaderFindsTheExportsOfALibraryThatHasThem) {
  const std::vector<char> file = readFile(CADENO_HALVORA_PATH);
  ASSERT_FALSE(file.empty());
  std::vector<std::string> exported;
  ASSERT_TRUE(exportedSymbols(file, &exported));
  bool registerEntry = false;
  for (const std::string& name : exported) registerEntry = registerEntry || name == "registerProviderEntry";
  EXPECT_TRUE(registerEntry);
}

}  // namespace
