#pragma once
// The one text policy: what counts as UTF-8 and how text that is not becomes
// UTF-8 for the page. U+0000 is a character like any other here (a string the
// page stored with "\u0000" in it must come back whole).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cairn::text {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Fault {
  std::size_t index;   // length of the valid prefix
  std::size_t length;  // bytes of the maximal invalid subsequence; 0: cut off at the end
};

// The first place where `bytes` stop being UTF-8, or none.
std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes);

bool is_utf8(std::string_view bytes);

// Each maximal invalid subsequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Percent-escapes decoded. A text with a malformed escape ("%" without two
// hex digits) is taken literally, whole: it was never meant as escaped.
std::string percent_decode(std::string_view text);

}  // namespace cairn::text
