#include "cairn/core/glob.hpp"

#include <optional>
#include <vector>

namespace cairn::glob {

namespace {

constexpr auto npos = std::string_view::npos;

std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return std::min(n, s.size() - i);
}

// The code point at s[i] (malformed bytes count as themselves).
char32_t decode(std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0);
  }
}

struct Class {
  std::size_t end;  // index after the closing ']'
  bool negated;
  std::string_view body;
};

// A bracket class starting at p[i] == '['; nullopt when it never closes.
// A ']' right after the opening (or after '!'/'^') is a member, so "[]]"
// and "[[]" are how a literal bracket is written.
std::optional<Class> parse_class(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  bool negated = j < p.size() && (p[j] == '!' || p[j] == '^');
  if (negated) ++j;
  std::size_t start = j;
  if (j < p.size() && p[j] == ']') ++j;
  while (j < p.size() && p[j] != ']') ++j;
  if (j >= p.size()) return std::nullopt;
  return Class{j + 1, negated, p.substr(start, j - start)};
}

bool in_class(std::string_view body, char32_t c) {
  std::vector<char32_t> cps;
  for (std::size_t i = 0; i < body.size();) {
    std::size_t n = sequence_length(body, i);
    cps.push_back(decode(body, i, n));
    i += n;
  }
  for (std::size_t k = 0; k < cps.size(); ++k) {
    if (k + 2 < cps.size() && cps[k + 1] == U'-') {
      if (cps[k] <= c && c <= cps[k + 2]) return true;
      k += 2;
    } else if (cps[k] == c) {
      return true;
    }
  }
  return false;
}

// "*", "?" and bracket classes over one run of text; "*" spans anything in it.
bool match_run(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0, star_p = npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      char c = p[pi];
      if (c == '*') {
        while (pi < p.size() && p[pi] == '*') ++pi;
        star_p = pi;
        star_s = si;
        continue;
      }
      std::size_t n = sequence_length(s, si);
      if (c == '?') {
        si += n;
        ++pi;
        continue;
      }
      if (c == '[') {
        if (auto cls = parse_class(p, pi)) {
          if (in_class(cls->body, decode(s, si, n)) != cls->negated) {
            si += n;
            pi = cls->end;
            continue;
          }
          c = 0;  // no literal match either; fall through to backtracking
        }
      }
      if (c != 0 && c == s[si]) {
        ++pi;
        ++si;
        continue;
      }
    }
    if (star_p == npos) return false;
    star_s += sequence_length(s, star_s);
    si = star_s;
    pi = star_p;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Components of a path; an absolute path keeps one empty leading component
// so that a relative pattern never matches it by accident.
std::vector<std::string_view> components(std::string_view text, bool backslash) {
  std::vector<std::string_view> out;
  auto is_sep = [&](char c) { return c == '/' || (backslash && c == '\\'); };
  if (!text.empty() && is_sep(text.front())) out.emplace_back();
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_sep(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_sep(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

bool match_path(std::string_view pattern, std::string_view path, bool backslash_separates) {
  auto pc = components(pattern, backslash_separates);
  auto sc = components(path, backslash_separates);
  const std::size_t np = pc.size(), ns = sc.size();
  // fits[i][j]: pattern components from i on match path components from j on.
  std::vector<std::vector<char>> fits(np + 1, std::vector<char>(ns + 1, 0));
  fits[np][ns] = 1;
  for (std::size_t i = np; i-- > 0;) {
    for (std::size_t j = ns + 1; j-- > 0;) {
      if (pc[i] == "**")
        fits[i][j] = fits[i + 1][j] || (j < ns && fits[i][j + 1]);
      else
        fits[i][j] = j < ns && fits[i + 1][j + 1] && match_run(pc[i], sc[j]);
    }
  }
  return fits[0][0];
}

bool match_text(std::string_view pattern, std::string_view text) { return match_run(pattern, text); }

bool valid(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '[') continue;
    auto cls = parse_class(pattern, i);
    if (!cls) return false;
    i = cls->end - 1;
  }
  return true;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace cairn::glob
