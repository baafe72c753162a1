/*
 * Checks lower-casing by locale and the counting of upper and lower case letters.
 */
#include "wordlist/case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lexavane::wordlist {
namespace {

struct LowerCase {
  std::string form;
  std::string locale;
  std::string expected;
};

TEST(LowerCase, FollowsTheLanguage) {
  const LowerCase cases[] = {
      {"ISPARTA", "tr", "ısparta"}, {"İzmir", "tr", "izmir"}, {"ISPARTA", "pl", "isparta"},
      {"ŁÓDŹ", "pl", "łódź"},       {"ΛΟΓΟΣ", "el", "λογος"}, {"ЁЛКА", "ru", "ёлка"},
  };
  for (const LowerCase& c : cases) EXPECT_EQ(lowerCase(c.form, c.locale), c.expected) << c.form << " " << c.locale;
}

TEST(CasingOf, CountsCasedLettersOnly) {
  const Casing greek = casingOf("ΑΘΗΝΑ");
  EXPECT_EQ(greek.upper, 5);
  EXPECT_EQ(greek.lower, 0);
  // Ǆ is one code point, so it counts once; the hyphen has no case and is in neither count.
  const Casing mixed = casingOf("Ǆemal-ı");
  EXPECT_EQ(mixed.upper, 1);
  EXPECT_EQ(mixed.lower, 5);
  EXPECT_TRUE(mixed.firstIsUpper);
  EXPECT_FALSE(mixed.digitOrPeriod);
  const Casing caseless = casingOf("שלום");
  EXPECT_EQ(caseless.upper + caseless.lower, 0);
  EXPECT_TRUE(casingOf("A4").digitOrPeriod);
  EXPECT_TRUE(casingOf("٣ب").digitOrPeriod);  // digits of every script
}

}  // namespace
}  // namespace lexavane::wordlist
