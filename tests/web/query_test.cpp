// Form values from raw queries, and integer parsing for the minimum length.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "web/query.hpp"

namespace lexavane::web {
namespace {

// Each row gives a raw query and the value expected for `letters`. An absent name yields nullopt,
// but a name with no value yields an empty string. A pair with a bad escape or a raw semicolon is
// dropped whole, so a later `letters` can still answer: "letters=%zz&letters=two" gives "two".
// Names are decoded before they are compared, and case counts.
TEST(QueryValue, DecodesTheFirstUsablePair) {
  struct Case {
    std::string_view query;
    std::optional<std::string> letters;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"min=3", std::nullopt},
      {"letters=abc", "abc"},
      {"letters=", ""},
      {"letters", ""},
      {"letters=a+b%20c%2B", "a b c+"},
      {"letters=%e2%82%ac%E2%82%AC", "\xE2\x82\xAC\xE2\x82\xAC"},
      {"letters=a=b", "a=b"},
      {"letters=one&letters=two", "one"},
      {"&&letters=x&", "x"},
      {"letters=a;b&letters=two", "two"},
      {"x=1;letters=a", std::nullopt},
      {"letters=%zz&letters=two", "two"},
      {"letters=%4&letters=two", "two"},
      {"letters=50%", std::nullopt},
      {"lett%zzers=a&letters=two", "two"},
      {"lett%65rs=abc", "abc"},
      {"Letters=abc", std::nullopt},
      {"letters+=abc", std::nullopt},
      {"letters=%00", std::string(1, '\0')},
  };
  for (const Case& c : cases) EXPECT_EQ(queryValue(c.query, "letters"), c.letters) << c.query;
}

// Both ends of the 64-bit range are pinned: INT64_MAX parses, and one more gives nullopt instead
// of wrapping or clamping. A single sign and leading zeros are accepted, while spaces, fractions,
// exponents, hex prefixes and non-ASCII digits give no value.
TEST(ParseInteger, AcceptsSignAndDigitsOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"5", 5},
      {"05", 5},
      {"+5", 5},
      {"-5", -5},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x5", std::nullopt},
      {"++5", std::nullopt},
      {"\xD9\xA5", std::nullopt},  // ARABIC-INDIC DIGIT FIVE
  };
  for (const Case& c : cases) EXPECT_EQ(parseInteger(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace lexavane::web
