// The packaging marker: a 16-byte writable data section of its own, which the
// bundle-type query reads.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cairn/core/context.hpp"

namespace {

struct Section {
  std::string name;
  Elf64_Shdr header;
};

std::vector<Section> sections_of(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  std::vector<Section> out;
  Elf64_Shdr names;
  std::memcpy(&names, bytes.data() + eh.e_shoff + eh.e_shstrndx * eh.e_shentsize, sizeof names);
  for (int i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, bytes.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    out.push_back({std::string(bytes.data() + names.sh_offset + sh.sh_name), sh});
  }
  return out;
}

TEST(BundleMarker, IsASixteenByteWritableSectionNamingTheInstaller) {
  EXPECT_EQ(cairn::bundle_type(), "nsis");
  const std::string program = std::string(HALVORN_BINARY_DIR) + "/src/halvorn-calendar";
  for (const std::string& file : {std::string("/proc/self/exe"), program}) {
    if (!std::ifstream(file)) continue;  // the program is built only with the GTK backend
    const auto sections = sections_of(file);
    const Section* marker = nullptr;
    for (const auto& s : sections)
      if (s.name == ".cairn_bundle") marker = &s;
    ASSERT_NE(marker, nullptr) << file;
    EXPECT_EQ(marker->header.sh_size, 16u) << file;
    EXPECT_EQ(marker->header.sh_type, static_cast<Elf64_Word>(SHT_PROGBITS)) << file;
    EXPECT_EQ(marker->header.sh_flags & (SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR),
              static_cast<Elf64_Xword>(SHF_ALLOC | SHF_WRITE))
        << file;
  }
}

}  // namespace
