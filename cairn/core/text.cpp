#include "cairn/core/text.hpp"

#include <glib.h>

#include <cstring>

namespace cairn::text {

namespace {

// Length of the maximal invalid subsequence that starts at a byte GLib
// refused: the lead byte and the continuation bytes that could still have
// completed it (Unicode's "best practice" for U+FFFD); 0 when the text ends
// before the sequence could have been completed.
std::size_t fault_length(const unsigned char* s, std::size_t n) {
  const unsigned char b = s[0];
  std::size_t width;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    width = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    width = 3;
    if (b == 0xE0) lo = 0xA0;       // no overlong forms
    else if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    width = 4;
    if (b == 0xF0) lo = 0x90;
    else if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  for (std::size_t k = 1; k < width; ++k) {
    if (k >= n) return 0;
    const unsigned char c = s[k];
    const bool fits = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!fits) return k;
  }
  return width;  // not reached: GLib accepts every complete sequence above
}

}  // namespace

std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // GLib's validator stops at NUL, which is valid here: validate NUL-free runs.
    const char* start = bytes.data() + at;
    const std::size_t left = bytes.size() - at;
    const void* nul = std::memchr(start, '\0', left);
    const std::size_t run = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : left;
    const char* end = nullptr;
    if (!g_utf8_validate_len(start, run, &end)) {
      const std::size_t index = at + static_cast<std::size_t>(end - start);
      const auto* s = reinterpret_cast<const unsigned char*>(bytes.data()) + index;
      return Utf8Fault{index, fault_length(s, bytes.size() - index)};
    }
    at += run + 1;
  }
  return std::nullopt;
}

bool is_utf8(std::string_view bytes) { return !first_utf8_fault(bytes); }

std::string lossy_utf8(std::string_view in) {
  auto fault = first_utf8_fault(in);
  if (!fault) return std::string(in);
  std::string out;
  out.reserve(in.size() + kReplacement.size());
  do {
    out.append(in.substr(0, fault->index));
    out += kReplacement;
    if (fault->length == 0) return out;
    in.remove_prefix(fault->index + fault->length);
  } while ((fault = first_utf8_fault(in)));
  out.append(in);
  return out;
}

std::string percent_decode(std::string_view text) {
  const std::string escaped(text);
  GBytes* decoded = g_uri_unescape_bytes(escaped.c_str(), static_cast<gssize>(escaped.size()), nullptr, nullptr);
  if (!decoded) return escaped;
  gsize n = 0;
  const auto* p = static_cast<const char*>(g_bytes_get_data(decoded, &n));
  std::string out(p ? p : "", n);
  g_bytes_unref(decoded);
  return out;
}

}  // namespace cairn::text
