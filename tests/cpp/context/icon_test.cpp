// The application icon files and the default window icon drawn from them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "context/build_context.hpp"
#include "context/test_files.hpp"

namespace {

using namespace context_test;

// Checks the icon files under context/icons. The .ico must hold six square 32-bit PNG images in a
// set order, the first of which equals 32x32.png. The bundle PNGs must have the sizes their names
// give, and the .icns must have a length field that matches the file. The default window icon in
// the context must be the decoded pixels of the ico's 32-pixel image. read_ico parses the ico
// directory into IcoImage records that carry each image's PNG bytes.
struct IcoImage {
  std::uint32_t size;  // pixels, square
  std::uint16_t planes, bits;
  Bytes png;
};

// The ico header is a zero word, type 1 and an image count. Directory entries of 16 bytes each
// follow from offset 6, so the second entry starts at 6 + 16 = 22. In each entry, width is at +0,
// height at +1, planes at +4, bit count at +6, image byte count at +8 and file offset at +12.
std::vector<IcoImage> read_ico(const Bytes& ico) {
  if (u16(ico, 0) != 0 || u16(ico, 2) != 1) throw std::runtime_error("not an icon file");
  std::vector<IcoImage> images;
  for (std::size_t i = 0, count = u16(ico, 4); i < count; ++i) {
    const std::size_t at = 6 + 16 * i;
    if (ico.at(at) != ico.at(at + 1)) throw std::runtime_error("icon image is not square");
    const std::uint32_t bytes = u32(ico, at + 8), offset = u32(ico, at + 12);
    // Each image must lie wholly inside the file before its bytes are copied.
    if (offset + bytes > ico.size()) throw std::runtime_error("icon image past the end");
    // A width byte can hold at most 255, so 0 is read as 256.
    images.push_back({ico[at] == 0 ? 256u : ico[at], u16(ico, at + 4), u16(ico, at + 6),
                      Bytes(ico.begin() + offset, ico.begin() + offset + bytes)});
  }
  return images;
}

TEST(ApplicationIcon, IcoHoldsSixRgbaPngImagesInOrder) {
  const auto images = read_ico(read_file(source_path("context/icons/icon.ico")));
  const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
  ASSERT_EQ(images.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(images[i].size, sizes[i]);
    EXPECT_EQ(images[i].planes, 1);
    EXPECT_EQ(images[i].bits, 32);
    const auto header = png_header(images[i].png);
    EXPECT_EQ(header.width, sizes[i]);
    EXPECT_EQ(header.height, sizes[i]);
    EXPECT_EQ(header.bit_depth, 8);
    EXPECT_EQ(header.colour_type, 6);
  }
  // The first directory image must match the bundle's 32x32.png byte for byte.
  EXPECT_EQ(images[0].png, read_file(source_path("context/icons/32x32.png")));
}

TEST(ApplicationIcon, BundlePngsHaveTheirNamedSizes) {
  const std::pair<const char*, std::uint32_t> files[] = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [name, size] : files) {
    SCOPED_TRACE(name);
    const auto header = png_header(read_file(source_path(std::string("context/icons/") + name)));
    EXPECT_EQ(header.width, size);
    EXPECT_EQ(header.height, size);
  }
  const Bytes icns = read_file(source_path("context/icons/icon.icns"));
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  // The big-endian length at offset 4 must equal the whole file size.
  EXPECT_EQ(be32(icns, 4), icns.size());
}

TEST(DefaultWindowIcon, IsThePixelsOfTheIcosThirtyTwoPixelImage) {
  const cairn::Context context = halvorn::build_context();
  const auto& icon = context.default_window_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  const Bytes pixels(icon.rgba.begin(), icon.rgba.end());
  ASSERT_EQ(pixels.size(), 4096u);

  const auto images = read_ico(read_file(source_path("context/icons/icon.ico")));
  EXPECT_EQ(pixels, decode_png(images.at(0).png));
  // Not a blank square: the page is opaque and its corners are clear.
  EXPECT_EQ(pixels[(16 * 32 + 16) * 4 + 3], 255);
  EXPECT_EQ(pixels[3], 0);
}

}  // namespace
