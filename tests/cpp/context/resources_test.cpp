// The compiled Windows resources (context/halvorn.res): version information,
// the icon group and the manifest, read back from the .res records.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "context/build_context.hpp"
#include "context/test_files.hpp"

namespace {

using namespace context_test;

// Reads the compiled Windows resource file from the build directory and checks it record by
// record: the set of types, ids and languages, the version-information tree, the icon group and
// its six PNG images, the manifest text, and that the group's 32-pixel image decodes to the
// context's default window icon. read_res walks the .res records, and read_version_node
// recursively walks the length-prefixed version tree, both relying on 4-byte alignment between
// parts. The constants are the numeric resource types for icon, icon group, version and manifest,
// and the US English language id. The fixture skips every test when the file was not built.
constexpr std::uint16_t kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;
constexpr std::uint16_t kEnglishUs = 1033;

// Rounds up to a multiple of 4, for example 5 → 8 and 8 → 8.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Reads a NUL-terminated UTF-16 text of ASCII characters.
std::string utf16(const Bytes& b, std::size_t& at) {
  std::string out;
  // Each UTF-16 unit is cut down to one char, which is only correct for ASCII text.
  for (std::uint16_t c; (c = u16(b, at)) != 0; at += 2) out += static_cast<char>(c);
  // Steps over the terminating NUL so that at points just past the text.
  at += 2;
  return out;
}

struct Resource {
  std::uint16_t type, name, language;
  Bytes data;
};

// Resource records of a 32-bit .res file; every id here is a number.
std::vector<Resource> read_res(const Bytes& res) {
  std::vector<Resource> out;
  for (std::size_t at = 0; at < res.size();) {
    // A record starts with its data size and then its header size. The type and name follow, each
    // as 0xFFFF and a 16-bit id.
    const std::uint32_t data_size = u32(res, at), header_size = u32(res, at + 4);
    std::size_t p = at + 8;
    auto ordinal = [&] {
      if (u16(res, p) != 0xffff) throw std::runtime_error("named resource ids are not expected");
      const std::uint16_t id = u16(res, p + 2);
      p += 4;
      return id;
    };
    const std::uint16_t type = ordinal(), name = ordinal();
    p = align4(p);
    // After alignment come a 4-byte data version and 2-byte memory flags, so the language id sits
    // at +6.
    const std::uint16_t language = u16(res, p + 6);
    // The data starts header_size bytes after the record start, not where p stopped.
    const std::size_t data = at + header_size;
    if (data + data_size > res.size()) throw std::runtime_error("resource data past the end");
    // The skipped record is the one with type 0, name 0 and no data.
    if (!(type == 0 && name == 0 && data_size == 0))  // the leading empty record
      out.push_back({type, name, language, Bytes(res.begin() + data, res.begin() + data + data_size)});
    // The next record starts at the aligned end of this one's data. For example, a record at 0
    // with a 32-byte header and no data puts the next record at 32.
    at = align4(data + data_size);
  }
  return out;
}

// One node of a version-information tree.
struct VersionNode {
  std::string key;
  // Any other value means the value is binary bytes.
  std::uint16_t type = 0;  // 1: text value
  Bytes value;             // binary value
  std::string text;        // text value
  std::vector<VersionNode> children;
};

VersionNode read_version_node(const Bytes& b, std::size_t at) {
  // A node starts with its total length, which includes its children, then its value length and
  // type, with the key at +6. end bounds the child loop.
  const std::size_t end = at + u16(b, at);
  const std::uint16_t value_length = u16(b, at + 2);
  VersionNode node;
  node.type = u16(b, at + 4);
  std::size_t p = at + 6;
  node.key = utf16(b, p);
  p = align4(p);
  if (node.type == 1) {
    // For text nodes, value_length counts UTF-16 units, so p advances by two bytes per unit.
    // Reading also stops at a NUL or at the node's end.
    for (std::size_t i = 0; i < value_length && p + 2 * i + 1 < end; ++i) {
      const std::uint16_t c = u16(b, p + 2 * i);
      if (c == 0) break;
      node.text += static_cast<char>(c);
    }
    p += 2 * value_length;
  } else {
    node.value.assign(b.begin() + p, b.begin() + p + value_length);
    p += value_length;
  }
  // Each child starts aligned and begins with its own length, which is how p steps from one child
  // to the next.
  for (p = align4(p); p < end; p = align4(p + u16(b, p))) node.children.push_back(read_version_node(b, p));
  return node;
}

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = std::string(HALVORN_BINARY_DIR) + "/context/halvorn.res";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path << " (x86_64-w64-mingw32-windres not found)";
    resources_ = read_res(read_file(path));
  }

  // Returns the first record with that type and name. If none exists it throws, which fails the
  // calling test.
  const Resource& get(std::uint16_t type, std::uint16_t name) const {
    for (const auto& r : resources_)
      if (r.type == type && r.name == name) return r;
    throw std::runtime_error("resource " + std::to_string(type) + "/" + std::to_string(name) + " missing");
  }

  std::vector<Resource> resources_;
};

TEST_F(Resources, HoldVersionIconsAndManifestInEnglishUs) {
  // The expected entries are version 1, icon group 32512, manifest 1 and icons 1 to 6, so 9
  // records in all.
  std::set<std::tuple<int, int, int>> found, expected = {{kVersion, 1, kEnglishUs},
                                                         {kGroupIcon, 32512, kEnglishUs},
                                                         {kManifest, 1, kEnglishUs}};
  for (int id = 1; id <= 6; ++id) expected.insert({kIcon, id, kEnglishUs});
  for (const auto& r : resources_) found.insert({r.type, r.name, r.language});
  EXPECT_EQ(found, expected);
  // The size check catches duplicate records that the set comparison would merge.
  EXPECT_EQ(resources_.size(), expected.size());
}

TEST_F(Resources, VersionInformationNamesTheProduct) {
  const Bytes& data = get(kVersion, 1).data;
  const VersionNode root = read_version_node(data, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");

  const Bytes& fixed = root.value;
  // The 52 bytes are 13 32-bit fields, starting with the signature, and they are checked in order
  // below.
  ASSERT_EQ(fixed.size(), 52u);
  EXPECT_EQ(u32(fixed, 0), 0xFEEF04BDu);
  EXPECT_EQ(u32(fixed, 8), 0x00000001u);   // file version 0.1 ...
  EXPECT_EQ(u32(fixed, 12), 0x00000000u);  // ... .0.0
  EXPECT_EQ(u32(fixed, 16), 0x00000001u);  // product version 0.1 ...
  EXPECT_EQ(u32(fixed, 20), 0x00000000u);  // ... .0.0
  EXPECT_EQ(u32(fixed, 24), 0x3Fu);        // flags mask
  EXPECT_EQ(u32(fixed, 28), 0u);           // no debug, pre-release or patched flag
  EXPECT_EQ(u32(fixed, 32), 0x40004u);     // Windows NT, 32-bit interface
  EXPECT_EQ(u32(fixed, 36), 1u);           // application
  EXPECT_EQ(u32(fixed, 40), 0u);
  EXPECT_EQ(u32(fixed, 44), 0u);  // no file date
  EXPECT_EQ(u32(fixed, 48), 0u);

  ASSERT_EQ(root.children.size(), 2u);
  const VersionNode& strings = root.children[0];
  EXPECT_EQ(strings.key, "StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  // The key's halves, 0000 and 04b0, match the two words of Translation checked at the end.
  EXPECT_EQ(strings.children[0].key, "000004b0");
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& v : strings.children[0].children) values.emplace_back(v.key, v.text);
  // The comparison is order-sensitive, so the strings must also appear in this order.
  EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{
                        {"CompanyName", "vantreel"},
                        {"FileDescription", "Halvorn Calendar"},
                        {"FileVersion", "0.1.0"},
                        {"ProductName", "Halvorn Calendar"},
                        {"ProductVersion", "0.1.0"},
                    }));

  const VersionNode& vars = root.children[1];
  EXPECT_EQ(vars.key, "VarFileInfo");
  ASSERT_EQ(vars.children.size(), 1u);
  EXPECT_EQ(vars.children[0].key, "Translation");
  ASSERT_EQ(vars.children[0].value.size(), 4u);
  EXPECT_EQ(u16(vars.children[0].value, 0), 0x0000);
  EXPECT_EQ(u16(vars.children[0].value, 2), 0x04B0);
}

TEST_F(Resources, IconGroupListsSixRgbaPngImages) {
  const Bytes& group = get(kGroupIcon, 32512).data;
  // A group header is a zero word, type 1 and a count. Each entry is 14 bytes, so six entries give
  // 6 + 6 × 14 = 90 bytes.
  ASSERT_EQ(u16(group, 0), 0);
  ASSERT_EQ(u16(group, 2), 1);
  ASSERT_EQ(u16(group, 4), 6);
  ASSERT_EQ(group.size(), 6u + 6 * 14);
  const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::size_t at = 6 + 14 * i;
    // The width and height bytes hold the size mod 256, so 256 is stored as 0.
    EXPECT_EQ(group[at], sizes[i] % 256);
    EXPECT_EQ(group[at + 1], sizes[i] % 256);
    EXPECT_EQ(u16(group, at + 4), 1);   // planes
    EXPECT_EQ(u16(group, at + 6), 32);  // bits per pixel
    // The word at +12 is the id of the icon resource holding this image, and the value at +8 must
    // equal that resource's byte count.
    const Resource& image = get(kIcon, u16(group, at + 12));
    EXPECT_EQ(u32(group, at + 8), image.data.size());
    const auto header = png_header(image.data);
    EXPECT_EQ(header.width, sizes[i]);
    EXPECT_EQ(header.height, sizes[i]);
    EXPECT_EQ(header.bit_depth, 8);
    EXPECT_EQ(header.colour_type, 6);  // RGBA
  }
}

TEST_F(Resources, ThirtyTwoPixelImageIsTheDefaultWindowIcon) {
  const Bytes& group = get(kGroupIcon, 32512).data;
  // 6 + 12 is the id field of the group's first entry, which is the 32-pixel image.
  const Resource& image = get(kIcon, u16(group, 6 + 12));
  const cairn::Context context = halvorn::build_context();
  const Bytes pixels(context.default_window_icon.rgba.begin(), context.default_window_icon.rgba.end());
  EXPECT_EQ(decode_png(image.data), pixels);
}

TEST_F(Resources, ManifestAsksForCommonControlsSixAndNothingElse) {
  const Bytes& data = get(kManifest, 1).data;
  const std::string text(data.begin(), data.end());
  // The manifest resource must equal the source file byte for byte.
  EXPECT_EQ(data, read_file(source_path("context/halvorn.manifest")));
  for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "type=\"win32\"",
                           "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  for (const char* absent : {"dpiAware", "requestedExecutionLevel", "supportedOS", "trustInfo"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  std::size_t dependencies = 0;
  // Advancing at past each match counts every occurrence once.
  for (std::size_t at = 0; (at = text.find("<dependentAssembly>", at)) != std::string::npos; ++at) ++dependencies;
  EXPECT_EQ(dependencies, 1u);
}

}  // namespace
