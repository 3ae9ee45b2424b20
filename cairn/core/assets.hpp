#pragma once
// The embedded asset table: the front end's files as Brotli streams, and the
// lookup the shell performs for every request to its own origin.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cairn {

struct AssetEntry {
  std::string_view path;  // "/index.html"
  const std::uint8_t* data;  // Brotli stream
  std::size_t size;
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;  // "'sha256-...'" in path order

  // Exact, case-sensitive lookup of an asset key ("/" + relative path).
  const AssetEntry* find(std::string_view key) const;
};

struct ServedAsset {
  std::string path;              // the key that was found
  std::vector<std::uint8_t> bytes;  // plain bytes
  std::string mime_type;
};

// Log target of the lookup's fallback lines.
inline constexpr std::string_view kAssetLogTarget = "cairn::manager";

// The shell's lookup: trailing "/" removed, percent-decoded, leading "/"
// removed, then key, key + ".html", "index.html". Error text names the path.
struct AssetError { std::string message; };
std::variant<ServedAsset, AssetError> serve_asset(const AssetTable& table, std::string_view request_path);

std::vector<std::uint8_t> brotli_decompress(const std::uint8_t* data, std::size_t size);
std::string mime_type_for(std::string_view path);

}  // namespace cairn
