#pragma once

// What the game rules need to know of a language: whether it writes its
// common nouns with a capital, how it lower-cases, and which of its letters
// with marks are tiles of their own, which folding must not merge unasked.

#include <string>
#include <string_view>

namespace lexavane::wordlist {

struct Language {
  std::string code;  // the base code: "pl", "de", "en", "pt"; empty when unknown
  std::string name;  // "Polish"; the code as given when unknown
  // German and Luxembourgish write every noun with a capital, so a
  // capitalized form may be a common word there.
  bool capitalizesNouns = false;
  // English forms with an apostrophe are possessives ("Aaron's") and
  // contractions ("don't"); no game list holds either.
  bool englishApostrophes = false;
  // The letters with marks that the language's tiles hold as letters of
  // their own (Polish ą, Spanish ñ), lower case, UTF-8. Folding them into
  // plain letters changes what a rack can spell.
  std::string ownLetters;
  // Whether the table knows the language; for one it does not, any letter
  // with a mark may be a tile of its own.
  bool known = false;
  // Whether an apostrophe may stand for an elided letter. Ukrainian,
  // Belarusian and Breton write it inside words of their own (м'ясо,
  // з'їсти, c'hoari), and a word after it says nothing.
  bool elides = true;
  // Portuguese changes a verb before the pronouns -lo, -la, -los, -las
  // (votar, votá-lo; fazer, fazê-lo), and aspell gives the changed stem on
  // its own as well, which is no word.
  bool stemsBeforeLo = false;
};

// The rules for `code` as the word-list tool names languages ("pl", "pt-br",
// "en_GB", "de-1901"): the part before the first '-' or '_', in lower case,
// decides.
//
//   findLanguage("de-1901").capitalizesNouns == true
Language findLanguage(std::string_view code);

// The ICU locale that lower-cases words of `language` (Turkish and Azeri
// map I to dotless ı, Lithuanian keeps the dot of i before accents).
std::string caseLocale(const Language& language);

}  // namespace lexavane::wordlist
