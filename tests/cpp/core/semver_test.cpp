/*
 * Tests SemVer::parse in two ways. Valid texts must give the expected major, minor and patch
 * numbers with their pre-release and build strings. Malformed texts must throw
 * std::invalid_argument, whose message holds both a reason and the quoted input.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cairn/core/context.hpp"

namespace {

using cairn::SemVer;

struct Valid {
  const char* text;
  SemVer expected;
};

TEST(SemVer, ParsesVersionsWithPreReleaseAndBuild) {
  // Leading zeros are refused only in numeric pre-release identifiers and in the three numbers.
  // The last case shows a number may use the full unsigned 64-bit range; one more is rejected
  // below.
  const Valid cases[] = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+001.0a", {1, 0, 0, "", "001.0a"}},  // build identifiers may lead with zeros
      {"1.0.0-0a.00a", {1, 0, 0, "0a.00a", ""}},  // not numeric, so not a leading zero
      {"10.20.30", {10, 20, 30, "", ""}},
      {"18446744073709551615.0.0", {UINT64_MAX, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SemVer::parse(c.text), c.expected);
  }
}

struct Invalid {
  const char* text;
  const char* reason;  // part of the message
};

TEST(SemVer, RejectsMalformedTextsWithAClearReason) {
  const Invalid cases[] = {
      {"", "empty string"},
      {"0.1", "unexpected end of input after the minor version number"},
      {"1", "unexpected end of input after the major version number"},
      {"1.2.", "unexpected end of input, expected the patch version number"},
      {"01.2.3", "invalid leading zero in the major version number"},
      {"1.02.3", "invalid leading zero in the minor version number"},
      {"1.2.3-01", "invalid leading zero in the pre-release"},
      {"1.2.3-", "expected an identifier in the pre-release"},
      {"1.2.3+", "expected an identifier in the build metadata"},
      {"1.2.3-a..b", "empty identifier in the pre-release"},
      {"1.2.3-+b", "empty identifier in the pre-release"},
      {"1.2.3-a_b", "unexpected character '_' in the pre-release"},
      {"1.2.3+a+b", "unexpected character '+' in the build metadata"},
      {"v1.2.3", "unexpected character 'v' in the major version number"},
      {" 1.2.3", "unexpected character ' ' in the major version number"},
      {"1.2.3 ", "unexpected character ' ' after the version"},
      {"1.2.3.4", "unexpected character '.' after the version"},
      {"1.2.3\n", "unexpected byte 0x0a after the version"},
      {"18446744073709551616.0.0", "value too large in the major version number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      SemVer::parse(c.text);
      // This is reached only when parse returned instead of throwing.
      ADD_FAILURE() << "parsed";
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      // The message must quote the input, so the test also checks that "" appears for the empty
      // input.
      EXPECT_NE(message.find(std::string("\"") + c.text + "\""), std::string::npos) << message;
    }
  }
}

}  // namespace
