#pragma once
// What the GTK backend's tests share: assets as the table stores them, and
// spinning the main context until something has happened.
#include <brotli/encode.h>
#include <glib.h>

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "cairn/core/context.hpp"
#include "cairn/core/invoke.hpp"

namespace cairn::gtk::testing {

inline Bytes brotli(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  Bytes out(size);
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// A context of one window, "main", with this title, serving these assets.
inline Context one_window_context(Identity identity, const std::string& title, std::span<const AssetEntry> assets) {
  Context context;
  context.identity = std::move(identity);
  WindowConfig main;
  main.title = title;
  context.windows.push_back(main);
  context.assets.entries = assets;
  return context;
}

// Spins the main context until `done` or a time limit.
template <class Done>
bool spin_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(200);
  }
  return true;
}

}  // namespace cairn::gtk::testing
