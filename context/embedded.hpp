#pragma once
// Constant data that the build step generates into the executable: the front
// end's files and the default window icon. build_context refers to these;
// nothing copies them.
#include <cstdint>
#include <span>
#include <string_view>

#include "cairn/core/assets.hpp"

namespace halvorn::embedded {

// Sorted by path (byte order), so lookups may bisect.
extern const std::span<const cairn::AssetEntry> asset_entries;
// "'sha256-<base64>'" of each .js file's plain bytes, in path order.
extern const std::span<const std::string_view> script_hashes;

inline constexpr std::uint32_t kWindowIconWidth = 32;
inline constexpr std::uint32_t kWindowIconHeight = 32;
// RGBA, straight alpha, rows from the top.
extern const std::span<const std::uint8_t> window_icon_rgba;

}  // namespace halvorn::embedded
