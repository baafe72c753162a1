#include "wordlist/rules.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lexavane::wordlist {
namespace {

struct Case {
  const char* name;
  const char* language;
  std::string form;
  Rule expected;
  bool allForms = false;
};

// The forms a dictionary holds on their own, which elisions and capitalized
// twins are checked against.
const std::set<std::string, std::less<>> kKnown{"homme", "abaco", "école", "essen", "s",
                                                "їсти",  "hoari", "canta", "po"};

class ClassifyForm : public testing::TestWithParam<Case> {};

TEST_P(ClassifyForm, DropsByTheFirstRuleThatApplies) {
  const Case& c = GetParam();
  const Rules rules{findLanguage(c.language), c.allForms};
  const KnownForm known = [](std::string_view form) { return kKnown.contains(form); };
  EXPECT_EQ(classifyForm(c.form, rules, known), c.expected) << c.form;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyForm,
    testing::Values(
        // Proper nouns, in every cased script; a title-case digraph is a capital.
        Case{"PolishPlaceName", "pl", "Karolów", Rule::kCapitalized}, Case{"PolishWord", "pl", "królowa", Rule::kKept},
        Case{"PolishAccentedFirst", "pl", "żółw", Rule::kKept}, Case{"RussianCity", "ru", "Москва", Rule::kCapitalized},
        Case{"RussianWord", "ru", "ёлка", Rule::kKept}, Case{"GreekCity", "el", "Αθήνα", Rule::kCapitalized},
        Case{"GreekWord", "el", "ήλιος", Rule::kKept}, Case{"TurkishDottedCapital", "tr", "İzmir", Rule::kCapitalized},
        Case{"TurkishDotlessSmall", "tr", "ılık", Rule::kKept},
        Case{"TitleCaseDigraph", "hr", "ǅungla", Rule::kCapitalized},
        Case{"InnerCapital", "en", "iPod", Rule::kCapitalized}, Case{"CaselessScript", "he", "שלום", Rule::kKept},
        // Abbreviations: two or more capitals and no small letter, a period, a digit.
        Case{"LatinInitials", "pl", "ABBA", Rule::kAbbreviation},
        Case{"CyrillicInitials", "ru", "ГТО", Rule::kAbbreviation},
        Case{"GreekInitials", "el", "ΟΤΕ", Rule::kAbbreviation}, Case{"Period", "pl", "np.", Rule::kAbbreviation},
        Case{"Digit", "en", "mp3", Rule::kAbbreviation}, Case{"OneCapital", "en", "I", Rule::kCapitalized},
        // English apostrophes; elsewhere an apostrophe is part of a word.
        Case{"Possessive", "en", "Aaron's", Rule::kPossessive},
        Case{"PluralPossessive", "en", "boys'", Rule::kPossessive},
        Case{"Contraction", "en", "don't", Rule::kContraction}, Case{"DutchPlural", "nl", "auto's", Rule::kKept},
        // Glued elisions, with either apostrophe and a capitalized tail;
        // compounds and words that elide nothing stay.
        Case{"FrenchElision", "fr", "l'homme", Rule::kElision},
        Case{"RightQuote", "fr", "l\u2019école", Rule::kElision},
        Case{"CapitalizedTail", "it", "all'Abaco", Rule::kElision},
        Case{"CapitalizedElision", "it", "Quell'Abaco", Rule::kElision},
        Case{"HyphenedCompound", "fr", "chef-d'homme", Rule::kHyphenated},
        Case{"NoWordAfter", "fr", "aujourd'hui", Rule::kKept},
        // A pronoun glued after a word; an apostrophe that ends a word stays.
        Case{"CatalanPronoun", "ca", "canta'ls", Rule::kEnclitic},
        Case{"CatalanPronounRightQuote", "ca", "canta\u2019m", Rule::kEnclitic},
        Case{"ElidedWithPronoun", "ca", "l'abaco'ls", Rule::kEnclitic},
        Case{"ItalianTruncation", "it", "po'", Rule::kKept},
        Case{"AllFormsPronoun", "ca", "canta'ls", Rule::kKept, true},
        // Where the apostrophe is spelling, a word after it elides nothing.
        Case{"UkrainianApostrophe", "uk", "з'їсти", Rule::kKept}, Case{"BretonLetter", "br", "c'hoari", Rule::kKept},
        Case{"AllFormsUkrainian", "uk", "з'їсти", Rule::kKept, true},
        // Compounds with a hyphen, which the server would show glued; other
        // rules name the forms they drop first.
        Case{"FrenchCompound", "fr", "arc-en-ciel", Rule::kHyphenated},
        Case{"UnicodeHyphen", "en", "well\u2010known", Rule::kHyphenated},
        Case{"CapitalizedCompound", "fr", "Saint-Denis", Rule::kCapitalized},
        Case{"GermanCompoundNoun", "de", "Know-how", Rule::kHyphenated},
        // German writes nouns with a capital: they stay, unless the lower-case
        // form is there too; inner capitals and initials still go.
        Case{"GermanNoun", "de-1901", "Haus", Rule::kKept}, Case{"GermanTwin", "de", "Essen", Rule::kLowerCaseTwin},
        Case{"GermanInnerCapital", "de", "BahnCard", Rule::kCapitalized},
        Case{"GermanInitials", "de", "ABC", Rule::kAbbreviation},
        // Every form stays but the glued elisions.
        Case{"AllFormsName", "pl", "Karolów", Rule::kKept, true},
        Case{"AllFormsInitials", "pl", "ABC", Rule::kKept, true},
        Case{"AllFormsPossessive", "en", "Aaron's", Rule::kKept, true},
        Case{"AllFormsCompound", "fr", "arc-en-ciel", Rule::kKept, true},
        Case{"AllFormsElision", "fr", "l'homme", Rule::kElision, true}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace lexavane::wordlist
