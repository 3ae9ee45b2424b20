#include "cairn/core/glob.hpp"

#include <gtest/gtest.h>

namespace {

using cairn::glob::match_path;
using cairn::glob::match_text;

struct Case {
  const char* pattern;
  const char* subject;
  bool matches;
};

TEST(GlobTest, PathPatterns) {
  const Case cases[] = {
      // "**" is any number of components, none included.
      {"/home/u/**", "/home/u/a/b/c.txt", true},
      {"/home/u/**", "/home/u/a", true},
      {"/home/u/**", "/home/u", true},
      {"/home/u/**", "/home/uv/a", false},
      {"/home/u/**", "/home", false},
      {"/home/u/**/x.db", "/home/u/x.db", true},
      {"/home/u/**/x.db", "/home/u/a/b/x.db", true},
      {"/home/u/**/x.db", "/home/u/a/b/y.db", false},
      // "*" stays inside one component.
      {"/home/u/*", "/home/u/a", true},
      {"/home/u/*", "/home/u/.hidden", true},
      {"/home/u/*", "/home/u/a/b", false},
      {"/home/u/*", "/home/u", false},
      {"/home/u/*.txt", "/home/u/notes.txt", true},
      {"/home/u/*.txt", "/home/u/notes.txt.bak", false},
      {"/home/u/a*b", "/home/u/ab", true},
      {"/home/u/a*b", "/home/u/a/b", false},
      // Exact text, case and all.
      {"/home/u", "/home/u", true},
      {"/home/u", "/home/U", false},
      {"/home/u", "/home/u/", true},
      {"/home/u", "//home//u", true},
      // "**" alone allows every path, absolute ones too.
      {"**", "/any/where/at/all", true},
      {"**", "relative/path", true},
      // A relative pattern never matches an absolute path.
      {"home/u/*", "/home/u/a", false},
      // Classes and "?".
      {"/d/file?.txt", "/d/file1.txt", true},
      {"/d/file?.txt", "/d/file12.txt", false},
      {"/d/[ab].txt", "/d/b.txt", true},
      {"/d/[!ab].txt", "/d/b.txt", false},
      {"/d/[a-c]x", "/d/cx", true},
      {"/d/?", "/d/\xc3\xa9", true},  // one character, two bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_path(c.pattern, c.subject), c.matches) << c.pattern << " vs " << c.subject;
}

TEST(GlobTest, BackslashSeparatesOnlyWhenAsked) {
  EXPECT_TRUE(match_path("C:\\Users\\u\\*", "C:\\Users\\u\\a", true));
  EXPECT_FALSE(match_path("C:\\Users\\u\\*", "C:\\Users\\u\\a\\b", true));
  EXPECT_TRUE(match_path("/d/*", "/d/a\\b"));  // a plain character on Linux
}

TEST(GlobTest, TextPatterns) {
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"https://*", "https://example.com/a/b?q=1", true},
      {"https://*", "http://example.com", false},
      {"mailto:*", "mailto:a@b.c", true},
      {"tel:*", "tel:", true},
      {"win-?", "win-1", true},
      {"*", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_text(c.pattern, c.subject), c.matches) << c.pattern << " vs " << c.subject;
}

TEST(GlobTest, EscapedTextMatchesOnlyItself) {
  const std::string folder = "/home/a[1]*?";
  const std::string pattern = cairn::glob::escape(folder) + "/**";
  EXPECT_TRUE(match_path(pattern, "/home/a[1]*?/x"));
  EXPECT_FALSE(match_path(pattern, "/home/a1xy/x"));
  EXPECT_FALSE(match_path(pattern, "/home/a[1]zz/x"));
  EXPECT_TRUE(cairn::glob::valid(pattern));
}

TEST(GlobTest, Validity) {
  EXPECT_TRUE(cairn::glob::valid("main"));
  EXPECT_TRUE(cairn::glob::valid("$APPDATA/**"));
  EXPECT_TRUE(cairn::glob::valid("[]]"));
  EXPECT_FALSE(cairn::glob::valid("ma[in"));
  EXPECT_FALSE(cairn::glob::valid("[]"));
}

}  // namespace
