/*
 * Checks normalizeWord against a table of inputs, from plain ASCII to malformed UTF-8, each paired
 * with the exact bytes it must return. Every row runs as a separate test named after the row, so
 * one failing input does not hide the others.
 */
#include "solver/normalize.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lexavane::solver {
namespace {

struct Case {
  // Becomes part of the GoogleTest name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  // Built from a literal, so it would end at the first NUL byte.
  std::string input;
  std::string expected;
};

class NormalizeWord : public testing::TestWithParam<Case> {};

TEST_P(NormalizeWord, LowersAndKeepsOnlyLetters) { EXPECT_EQ(normalizeWord(GetParam().input), GetParam().expected); }

// Literals are split after some hex escapes because an escape takes in every hex digit that
// follows: "\xFFcd" would be one escape, not 0xFF and then "cd". In InvalidLeadAdvancesOneByte,
// the first C3 has no continuation byte after it and is dropped alone, so C3 A9 still comes out
// whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeWord,
    testing::Values(
        Case{"Apostrophe", "Don't", "dont"}, Case{"SpaceJoins", "ice cream", "icecream"},
        Case{"DigitsAndHyphen", "R2-D2", "rd"}, Case{"LeadingSpacesAndCr", "   TRIANGLE\r", "triangle"},
        Case{"OnlyNonLetters", "12 !\t--", ""}, Case{"Empty", "", ""}, Case{"AsciiBoundaries", "@[`{AZaz", "azaz"},
        Case{"LongAsciiRun", "Hello, World! 1234 ABCDEFGHIJ", "helloworldabcdefghij"},
        Case{"CombiningAccentDropped", "e\xCC\x81", "e"}, Case{"PrecomposedAccentLowered", "\xC3\x89", "\xC3\xA9"},
        Case{"GreekSigmaSimpleMapping", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},
        Case{"GreekFinalSigmaKept", "\xCF\x82", "\xCF\x82"},
        Case{"KelvinSignToAsciiK",
             "\xE2\x84\xAA"
             "m",
             "km"},
        Case{"TitleCaseDigraph",
             "\xC7\x85"
             "\xC7\x84",
             "\xC7\x86\xC7\x86"},
        Case{"DottedCapitalINoExpansion", "\xC4\xB0", "i"}, Case{"CapitalSharpS", "\xE1\xBA\x9E", "\xC3\x9F"},
        Case{"ModifierAndOtherLettersKept", "\xCA\xB0\xE6\xBC\xA2", "\xCA\xB0\xE6\xBC\xA2"},
        Case{"SupplementaryLetterLowered", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
        Case{"OtherDigitsAndSymbolsDropped", "\xD9\xA3\xE2\x85\xAB\xE2\x92\xB6\xE2\x82\xAC", ""},
        Case{"InvalidByteDropped",
             "ab\xFF"
             "cd",
             "abcd"},
        Case{"InvalidLeadAdvancesOneByte", "\xC3\xC3\xA9", "\xC3\xA9"},
        Case{"TruncatedSequenceKeepsNextLetter",
             "\xE2"
             "a\xF0\x9F\x98"
             "b",
             "ab"},
        Case{"LoneContinuationBytes",
             "\x80\xBF"
             "x",
             "x"},
        Case{"OverlongForms", "\xC1\x81\xE0\x80\xAF\xF0\x80\x81\x81", ""},
        Case{"EncodedSurrogate",
             "\xED\xA0\x80"
             "a",
             "a"},
        Case{"AboveUnicodeRange", "\xF4\x90\x80\x80\xF5\x80", ""},
        Case{"ReplacementCharacterItself", "\xEF\xBF\xBD", ""}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace lexavane::solver
