/*
 * Provides the helpers shared by the context tests: reading a whole file into bytes, building
 * paths under the source tree, bounds-checked little-endian and big-endian integer reads, PNG
 * header parsing, and PNG decoding into packed RGBA through gdk-pixbuf. Each reading helper throws
 * a standard exception on bad input, so a malformed file fails the calling test with a message
 * instead of reading out of range.
 */
#pragma once
// Small helpers for the context tests: whole files, PNG decoding, and the
// little-endian reads that the icon and resource formats need.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace context_test {

using Bytes = std::vector<std::uint8_t>;

// GLib allocates the contents, so they are copied into the vector and then freed.
inline Bytes read_file(const std::string& path) {
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &size, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  Bytes bytes(data, data + size);
  g_free(data);
  return bytes;
}

// HALVORN_SOURCE_DIR must be defined when this header is compiled.
inline std::string source_path(const std::string& relative) { return std::string(HALVORN_SOURCE_DIR) + "/" + relative; }

inline std::uint16_t u16(const Bytes& b, std::size_t at) {
  if (at + 2 > b.size()) throw std::out_of_range("read past the end");
  // The lower-addressed byte is the low byte, so bytes 0x34, 0x12 read as 0x1234.
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

inline std::uint32_t u32(const Bytes& b, std::size_t at) {
  // Both halves go through u16, so the bounds check covers all four bytes.
  return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

inline std::uint32_t be32(const Bytes& b, std::size_t at) {
  if (at + 4 > b.size()) throw std::out_of_range("read past the end");
  // The first byte is the most significant, as in PNG headers and the icns length.
  return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;  // 6: RGBA
};

inline PngHeader png_header(const Bytes& png) {
  static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The signature is 8 bytes, then the chunk length, "IHDR" at 12, width at 16, height at 20, bit
  // depth at 24 and colour type at 25. That makes 26 bytes the minimum.
  if (png.size() < 26 || !std::equal(std::begin(signature), std::end(signature), png.begin()) ||
      std::string(png.begin() + 12, png.begin() + 16) != "IHDR")
    throw std::runtime_error("not a PNG image");
  return {be32(png, 16), be32(png, 20), png[24], png[25]};
}

// Straight-alpha RGBA, rows from the top, decoded by gdk-pixbuf.
inline Bytes decode_png(const Bytes& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  if (!gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) || !gdk_pixbuf_loader_close(loader, &error)) {
    // error can still be null after a failure, so a fixed message is used instead. The loader is
    // released on this path as well.
    std::string message = error ? error->message : "cannot decode";
    if (error) g_error_free(error);
    g_object_unref(loader);
    throw std::runtime_error(message);
  }
  // The pixbuf belongs to the loader, so its pixels are copied out before the loader is released
  // below.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int n = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  Bytes rgba;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows may be padded, so the row start comes from rowstride rather than w × n.
      const guint8* p = pixels + y * stride + x * n;
      // Images without an alpha channel get 255, making them opaque.
      rgba.insert(rgba.end(), {p[0], p[1], p[2], static_cast<std::uint8_t>(n == 4 ? p[3] : 255)});
    }
  g_object_unref(loader);
  return rgba;
}

}  // namespace context_test
