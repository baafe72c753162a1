/*
 * Decides for one form at a time whether it stays and, if not, which rule drops it. classifyForm()
 * takes the first test that applies: digits and periods, then apostrophes, then capitals, with a
 * hyphen named only when none of these drops the form. The apostrophe tests cut the form at its
 * last apostrophe and may ask `known` about the pieces, so the answer depends on which forms
 * `known` can find at the time of the call.
 */
#include "wordlist/rules.hpp"

#include "support/utf8.hpp"
#include "wordlist/case.hpp"

namespace lexavane::wordlist {
namespace {

constexpr std::string_view kRightQuote = "\u2019";

// Where the last apostrophe (' or ’) of `form` starts, and its width.
struct Apostrophe {
  std::size_t at = std::string_view::npos;
  std::size_t width = 0;
};

Apostrophe lastApostrophe(std::string_view form) {
  const std::size_t plain = form.rfind('\'');
  const std::size_t quote = form.rfind(kRightQuote);
  if (plain == std::string_view::npos && quote == std::string_view::npos) return {};
  // The later mark wins, whichever kind it is. The width goes with it because ’ takes three bytes
  // in UTF-8 and ' takes one.
  if (quote == std::string_view::npos || (plain != std::string_view::npos && plain > quote)) return {plain, 1};
  return {quote, kRightQuote.size()};
}

// A hyphen, also Unicode's own and the non-breaking one, which the server
// drops, so the compound would be shown glued into one word.
bool hasHyphen(std::string_view form) {
  return form.find('-') != std::string_view::npos || form.find("\u2010") != std::string_view::npos ||
         form.find("\u2011") != std::string_view::npos;
}

// Needs a form that has an apostrophe: with `at` still npos, substr() would throw. Aaron's passes
// by its tail, boys' by its empty tail after an s.
bool isPossessive(std::string_view form, Apostrophe apostrophe) {
  const std::string_view tail = form.substr(apostrophe.at + apostrophe.width);
  if (tail == "s" || tail == "S") return true;
  return tail.empty() && apostrophe.at > 0 && (form[apostrophe.at - 1] == 's' || form[apostrophe.at - 1] == 'S');
}

}  // namespace

std::string_view ruleName(Rule rule) {
  switch (rule) {
    case Rule::kKept: return "kept";
    case Rule::kCapitalized: return "capitalized (proper nouns)";
    case Rule::kAbbreviation: return "abbreviations";
    case Rule::kPossessive: return "possessives";
    case Rule::kContraction: return "contractions";
    case Rule::kElision: return "glued elisions";
    case Rule::kEnclitic: return "pronouns glued after a word";
    case Rule::kPronounStem: return "verb stems found only before -lo";
    case Rule::kLowerCaseTwin: return "capitalized twins of lower-case forms";
    case Rule::kHyphenated: return "hyphenated compounds";
  }
  return "";
}

// The non-empty parts point into `form` and must not outlive its bytes. Without an apostrophe the
// whole form is the head.
ElisionParts splitElision(std::string_view form) {
  const Apostrophe last = lastApostrophe(form);
  if (last.at == std::string_view::npos) return {"", form, ""};
  const std::string_view before = form.substr(0, last.at);
  const Apostrophe previous = lastApostrophe(before);
  // In d'aujourd'hui the last apostrophe is at 9 and the previous one at 1, so the head starts at
  // 2 and reads "aujourd".
  const std::size_t headAt = previous.at == std::string_view::npos ? 0 : previous.at + previous.width;
  return {form.substr(0, headAt), before.substr(headAt), form.substr(last.at + last.width)};
}

bool isGluedElision(std::string_view form, const std::string& locale, const KnownForm& known) {
  const Apostrophe apostrophe = lastApostrophe(form);
  if (apostrophe.at == std::string_view::npos || apostrophe.at == 0) return false;
  const std::string_view head = form.substr(0, apostrophe.at);
  const std::string_view tail = form.substr(apostrophe.at + apostrophe.width);
  // A single letter after the apostrophe is a suffix, not a word (Dutch
  // auto's, English Aaron's).
  int letters = 0;
  // Counts code points, not bytes: a lone é is two bytes long but must still count as one letter.
  utf8::forEachCodePoint(tail, [&](char32_t) { ++letters; });
  if (letters < 2 || head.find('-') != std::string_view::npos) return false;
  if (known(tail)) return true;
  // The form as written was tried first; only a tail with a capital is worth a second lookup, as
  // Abaco is then found as abaco.
  return casingOf(tail).upper > 0 && known(lowerCase(tail, locale));
}

Rule classifyForm(std::string_view form, const Rules& rules, const KnownForm& known) {
  const std::string locale = caseLocale(rules.language);
  const Apostrophe apostrophe = lastApostrophe(form);
  const bool elided = apostrophe.at != std::string_view::npos;
  const bool mayElide = elided && rules.language.elides;
  // Returns before any look at case or hyphens, so abbreviations and compounds stay in this mode.
  if (rules.allForms) return mayElide && isGluedElision(form, locale, known) ? Rule::kElision : Rule::kKept;

  const Casing casing = casingOf(form);
  // Comes before the apostrophe tests, so English 1990's counts as an abbreviation, not as a
  // possessive.
  if (casing.digitOrPeriod) return Rule::kAbbreviation;
  if (elided && rules.language.englishApostrophes) {
    return isPossessive(form, apostrophe) ? Rule::kPossessive : Rule::kContraction;
  }
  if (mayElide && isGluedElision(form, locale, known)) return Rule::kElision;
  if (mayElide) {
    // Whatever follows a word of its own is glued on (Catalan canta'ls,
    // also elided: d'arca'ls); aujourd'hui and Italian po' stay.
    const ElisionParts parts = splitElision(form);
    if (!parts.tail.empty() && known(parts.head)) return Rule::kEnclitic;
  }
  const Rule unlessHyphenated = hasHyphen(form) ? Rule::kHyphenated : Rule::kKept;
  if (casing.upper == 0) return unlessHyphenated;
  // A single capital letter has no lower case either; asking for two keeps it from being called an
  // abbreviation.
  if (casing.lower == 0 && casing.upper >= 2) return Rule::kAbbreviation;
  // Essen has its one capital in front and gets the noun's treatment; iPod has one too, but not in
  // front, and falls through to kCapitalized.
  if (rules.language.capitalizesNouns && casing.firstIsUpper && casing.upper == 1) {
    return known(lowerCase(form, locale)) ? Rule::kLowerCaseTwin : unlessHyphenated;
  }
  return Rule::kCapitalized;
}

}  // namespace lexavane::wordlist
