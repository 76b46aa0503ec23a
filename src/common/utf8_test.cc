/*
 * Checks the UTF-8 validator against all two-byte strings, and the replacement function against
 * chosen strings, whose results must then pass the validator.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace scanreport {
namespace {

TEST(Utf8Test, CheckAgreesOnEveryTwoByteSequence) {
  // A reference: decode by the table of well-formed sequences.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string text{static_cast<char>(a), static_cast<char>(b)};
      const bool ascii = a < 0x80 && b < 0x80;
      // Leads 0xC0 and 0xC1 are left out because they could only spell overlong forms of ASCII: C1
      // BF would be 0x7F.
      const bool pair = a >= 0xC2 && a <= 0xDF && b >= 0x80 && b <= 0xBF;
      ASSERT_EQ(is_utf8(text), ascii || pair) << a << " " << b;
    }
  }
}

// The surrogate ED A0 80 gives three replacements, not one: after its lead is refused, A0 and 80
// are each stray continuation bytes.
TEST(Utf8Test, EachByteThatBeginsNoSequenceBecomesOneReplacementCharacter) {
  using namespace std::string_literals;
  const std::string fffd = "\xef\xbf\xbd";
  const struct {
    std::string text;
    std::string replaced;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff", fffd},
      {"a\xc3", "a" + fffd},
      {"\xed\xa0\x80", fffd + fffd + fffd},
      {"\xe2\x82\xac\x80", "\xe2\x82\xac" + fffd},
      {"nul\0"s, "nul\0"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_replacement_characters(c.text), c.replaced) << c.text;
    EXPECT_TRUE(is_utf8(with_replacement_characters(c.text)));
  }
}

}  // namespace
}  // namespace scanreport
