#pragma once

// The game rules: which forms of a dictionary a player may lay down. Each
// rule that drops a form has a name, so the tool can say what it dropped.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "wordlist/languages.hpp"

namespace lexavane::wordlist {

enum class Rule {
  kKept,
  kCapitalized,    // proper nouns and other forms that need a capital: Karolów, Москва, iPod
  kAbbreviation,   // ABC, ГТО, two or more letters all in capitals; forms with a period or digit
  kPossessive,     // English Aaron's, boys'
  kContraction,    // English don't, o'clock
  kElision,        // an elided word glued to a word of its own: French l'homme, Italian all'abaco
  kEnclitic,       // a word of its own with a pronoun glued after it: Catalan dona'm, canta'ls
  kPronounStem,    // Portuguese votá, a verb's stem before -lo (votá-lo) given on its own
  kLowerCaseTwin,  // German Essen beside essen: the lower-case form stays
  kHyphenated,     // compounds written with a hyphen: arc-en-ciel, well-known, wc-bril
};

inline constexpr std::array kDroppingRules{Rule::kCapitalized, Rule::kAbbreviation,  Rule::kPossessive,
                                           Rule::kContraction, Rule::kElision,       Rule::kEnclitic,
                                           Rule::kPronounStem, Rule::kLowerCaseTwin, Rule::kHyphenated};
inline constexpr std::size_t kRuleCount = 10;

// "proper nouns and other capitalized forms", for the tool's report.
std::string_view ruleName(Rule rule);

// Whether the dictionary holds `form` (a form without an apostrophe, as
// written).
using KnownForm = std::function<bool(std::string_view)>;

struct Rules {
  Language language;
  // Only glued elisions go, which are no word once the server joins their
  // letters; every other form stays.
  bool allForms = false;
};

// Whether `form` is an elided word glued to one the dictionary has on its
// own, also capitalized (all'Abaco beside abaco). A form whose part before
// the last apostrophe holds a hyphen is a compound (chef-d'oeuvre), and one
// letter after it is a suffix (auto's), not a word.
bool isGluedElision(std::string_view form, const std::string& locale, const KnownForm& known);

// A form around its last apostrophe: all'abaco is "" + "all" + "abaco",
// d'aujourd'hui is "d'" + "aujourd" + "hui".
struct ElisionParts {
  std::string_view before;  // up to the word before the apostrophe
  std::string_view head;    // the word before it, which elides
  std::string_view tail;    // the word after it
};

// The parts of `form`, which holds an apostrophe (' or ’).
ElisionParts splitElision(std::string_view form);

// The rule that drops `form`, or Rule::kKept. Rules are tried in the order
// of the enum, and the first that applies names the reason: a hyphen counts
// only for a form that no other rule drops.
//
//   classifyForm("Karolów", {findLanguage("pl")}, known) == Rule::kCapitalized
Rule classifyForm(std::string_view form, const Rules& rules, const KnownForm& known);

}  // namespace lexavane::wordlist
