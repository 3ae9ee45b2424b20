// The one text policy every caller shares.
#include "cairn/core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(TextTest, EachBrokenSequenceBecomesOneReplacementAndNulStays) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"nul\0inside"s, "nul\0inside"s},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82(", "\xEF\xBF\xBD("},                   // a cut sequence is one fault
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three lone bytes
      {"end\xF0\x9F\x98", "end\xEF\xBF\xBD"},           // cut off at the end
      {"\0\xC3"s, "\0\xEF\xBF\xBD"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cairn::text::lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(cairn::text::is_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(TextTest, PercentDecodingTakesATextWithAMalformedEscapeLiterally) {
  EXPECT_EQ(cairn::text::percent_decode("/with%20space.svg"), "/with space.svg");
  EXPECT_EQ(cairn::text::percent_decode("d%C3%A9j%C3%A0"), "d\xC3\xA9j\xC3\xA0");
  EXPECT_EQ(cairn::text::percent_decode("x%00y"), "x\0y"s);
  EXPECT_EQ(cairn::text::percent_decode("100%"), "100%");
  EXPECT_EQ(cairn::text::percent_decode("a%20b%zz"), "a%20b%zz");
}

}  // namespace
