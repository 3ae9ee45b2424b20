// Semantic versions: MAJOR.MINOR.PATCH, then an optional "-" pre-release and
// an optional "+" build part, each a dot-separated list of identifiers.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cairn/core/context.hpp"

namespace cairn {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII letters, digits and hyphen only; a dot or plus is not accepted here, so it ends the
// current identifier.
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::string describe(char c) {
  // Control bytes and bytes from 0x7f up are shown as hex so the error text stays printable, e.g.
  // byte 0xC3 gives "byte 0xc3".
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    return std::string("byte 0x") + hex[byte >> 4] + hex[byte & 0xf];
  }
  return std::string("character '") + c + "'";
}

// A single forward cursor over the text: pos_ only advances, each part reads from where the last
// stopped, and any error throws invalid_argument quoting the whole input.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  SemVer parse() {
    if (text_.empty()) fail("empty string, expected a version such as 1.2.3");
    SemVer version;
    version.major = number("major");
    expect_dot("major");
    version.minor = number("minor");
    expect_dot("minor");
    version.patch = number("patch");
    // A bare "1.2.3" ends here with empty pre and build.
    if (at_end()) return version;
    // A pre-release part is read only when "-" directly follows the patch number; otherwise
    // parsing goes straight to the "+" check.
    if (peek() == '-') {
      ++pos_;
      version.pre = identifiers("pre-release", true);
    }
    if (!at_end() && peek() == '+') {
      ++pos_;
      version.build = identifiers("build metadata", false);
    }
    // Anything left over is refused, e.g. "1.2.3x" or "1.2.3 ".
    if (!at_end()) fail("unexpected " + describe(peek()) + " after the version");
    return version;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument("invalid version \"" + std::string(text_) + "\": " + what);
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  std::uint64_t number(const char* part) {
    const std::string where = std::string(" in the ") + part + " version number";
    if (at_end()) fail(std::string("unexpected end of input, expected the ") + part + " version number");
    if (!is_digit(peek())) fail("unexpected " + describe(peek()) + where);
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    while (!at_end() && is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      // Refuses before value * 10 + digit can wrap. With value 1844674407370955161, digit 5 passes
      // and gives UINT64_MAX, digit 6 fails since (UINT64_MAX - 6) / 10 is 1844674407370955160.
      if (value > (UINT64_MAX - digit) / 10) fail("value too large" + where);
      value = value * 10 + digit;
      ++pos_;
    }
    // Checked after all digits are read, so "0" passes and "01" or "007" fail.
    if (text_[start] == '0' && pos_ - start > 1) fail("invalid leading zero" + where);
    return value;
  }

  void expect_dot(const char* after) {
    if (at_end()) fail(std::string("unexpected end of input after the ") + after + " version number");
    if (peek() != '.') fail("unexpected " + describe(peek()) + " after the " + after + " version number");
    ++pos_;
  }

  // Pre-release identifiers run to the "+" of the build part or to the end;
  // numeric ones take no leading zero. Build identifiers run to the end.
  std::string identifiers(const char* part, bool pre_release) {
    // Returns the identifiers joined by their dots, without the leading "-" or "+" that parse()
    // already skipped.
    const std::string where = std::string(" in the ") + part;
    const std::size_t start = pos_;
    for (;;) {
      const std::size_t segment = pos_;
      bool all_digits = true;
      while (!at_end() && is_identifier_char(peek())) {
        all_digits = all_digits && is_digit(peek());
        ++pos_;
      }
      // No identifier characters at all: a dot right after another dot or the separator, a "+"
      // right after "-", or a foreign character.
      if (pos_ == segment) {
        if (at_end()) fail("unexpected end of input, expected an identifier" + where);
        fail(peek() == '.' || (pre_release && peek() == '+') ? "empty identifier" + where
                                            : "unexpected " + describe(peek()) + where);
      }
      // Only all-digit pre-release identifiers: "alpha.01" fails, "0a" and "0" pass, and build
      // metadata such as "+001" is accepted.
      if (pre_release && all_digits && text_[segment] == '0' && pos_ - segment > 1)
        fail("invalid leading zero" + where);
      // A pre-release part stops at "+" to hand over to the build part; in build metadata a "+"
      // falls through to the "unexpected" error.
      if (at_end() || (pre_release && peek() == '+')) break;
      if (peek() != '.') fail("unexpected " + describe(peek()) + where);
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

SemVer SemVer::parse(std::string_view text) { return Parser(text).parse(); }

}  // namespace cairn
