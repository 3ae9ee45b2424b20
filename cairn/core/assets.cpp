/*
 * Serves the embedded front-end files. serve_asset turns a request path into a table key and tries
 * that key, then the key plus ".html", then "/index.html". It then Brotli-decompresses the entry
 * it found and picks a MIME type from the key's extension. Lookup is a linear, exact comparison
 * over the table's entries. A missing asset or a truncated or corrupt stream comes back as an
 * AssetError whose message is also logged.
 */
#include "cairn/core/assets.hpp"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

#include "cairn/core/log.hpp"
#include "cairn/core/text.hpp"

namespace cairn {

const AssetEntry* AssetTable::find(std::string_view key) const {
  for (const auto& entry : entries)
    if (entry.path == key) return &entry;
  return nullptr;
}

// Decodes in 16 KiB rounds: each call fills the stack buffer, the bytes produced are appended, and
// a need for more output just loops. Needing more input means the whole stream was already
// supplied and ended early, so it is reported as truncated.
std::vector<std::uint8_t> brotli_decompress(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) throw std::bad_alloc();
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[16384];
  const std::uint8_t* next_in = data;
  std::size_t avail_in = size;
  for (;;) {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) throw std::runtime_error("truncated brotli stream");
    throw std::runtime_error(std::string("corrupt brotli stream: ") +
                             BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

// Uses the text after the last dot of the last path segment, lower-cased. So "/img/Logo.PNG" gives
// image/png, while "/a.b/README" (no dot in the name) and "/x.tar.gz" ("gz" is not listed) give
// application/octet-stream.
std::string mime_type_for(std::string_view path) {
  auto slash = path.find_last_of('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html"},        {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"cjs", "text/javascript"},    {"css", "text/css"},
      {"json", "application/json"}, {"map", "application/json"},   {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},        {"avif", "image/avif"},
      {"ico", "image/x-icon"},      {"bmp", "image/bmp"},          {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},           {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},         {"xml", "application/xml"},
      {"webmanifest", "application/manifest+json"},                {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},         {"webm", "video/webm"},        {"pdf", "application/pdf"},
  };
  for (auto [e, type] : types)
    if (ext == e) return type;
  return "application/octet-stream";
}

namespace {

// "/" + the path's components joined by "/" (empty and "." components dropped).
std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t i = 0;
  // Using <= lets the final segment be handled when no slash follows it. For example, "a//./b"
  // yields "/a/b", and a path made only of slashes and dots yields "/".
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(i, end - i);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    i = end + 1;
  }
  return key.empty() ? "/" : key;
}

}  // namespace

std::variant<ServedAsset, AssetError> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view raw = request_path;
  // Only one trailing slash is stripped, and this happens before decoding. For example, "/docs/"
  // becomes path "docs" and is tried as "/docs", then "/docs.html", then "/index.html"; a bare "/"
  // becomes "index.html".
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  // Bytes that are not UTF-8 after decoding become U+FFFD.
  std::string path = text::lossy_utf8(text::percent_decode(raw));
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  std::string key = asset_key(path);
  const AssetEntry* entry = table.find(key);
  if (!entry) {
    log::write(log::Level::Debug, kAssetLogTarget, "Asset `" + path + "` not found; fallback to " + path + ".html");
    key = asset_key(path + ".html");
    entry = table.find(key);
  }
  if (!entry) {
    log::write(log::Level::Debug, kAssetLogTarget, "Asset `" + path + "` not found; fallback to index.html");
    key = "/index.html";
    entry = table.find(key);
  }
  if (!entry) {
    std::string message = "asset not found: " + path;
    log::write(log::Level::Error, kAssetLogTarget, message);
    return AssetError{message};
  }
  try {
    return ServedAsset{key, brotli_decompress(entry->data, entry->size), mime_type_for(key)};
  } catch (const std::runtime_error& e) {
    std::string message = "failed to decompress asset " + key + ": " + e.what();
    log::write(log::Level::Error, kAssetLogTarget, message);
    return AssetError{message};
  }
}

}  // namespace cairn
