/*
 * Checks how accented letters are folded to plain ones, and which of a language's own letters
 * folding would turn into others. Each test creates its own folder and stops if that fails,
 * because the result is dereferenced afterwards.
 */
#include "wordlist/accent_folder.hpp"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

namespace lexavane::wordlist {
namespace {

TEST(AccentFolder, FoldsEveryScriptToPlainLetters) {
  auto folder = AccentFolder::create();
  ASSERT_TRUE(folder) << folder.error().message();
  // Removing marks is not enough: ł, ø and đ do not decompose, ß and œ become two letters, and
  // final ς becomes σ. Case is kept, Hangul stays whole, and the invalid byte 0xFF passes through.
  const std::pair<std::string, std::string> cases[] = {
      {"żółw", "zolw"},
      {"ŁÓDŹ", "LODZ"},
      {"ёлка", "елка"},
      {"йогурт", "иогурт"},
      {"θάλασσα", "θαλασσα"},
      {"λόγος", "λογοσ"},
      {"ΐ", "ι"},
      {"straße", "strasse"},
      {"cœur", "coeur"},
      {"ılık", "ilik"},
      {"İzmir", "Izmir"},
      {"e\u0301lan", "elan"},
      {"øre", "ore"},
      {"đak", "dak"},
      {"한국", "한국"},
      {"abc", "abc"},
      {"a\xFF"
       "b",
       "a\xFF"
       "b"},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(folder->fold(word), expected) << word;
}

TEST(FoldedOwnLetters, NamesTheTilesFoldingWouldMerge) {
  auto folder = AccentFolder::create();
  ASSERT_TRUE(folder);
  const auto polish = foldedOwnLetters(findLanguage("pl"), *folder);
  EXPECT_EQ(polish.size(), 9u);
  EXPECT_NE(std::find(polish.begin(), polish.end(), std::pair<std::string, std::string>{"ł", "l"}), polish.end());
  // Each pair holds the own letter and what it folds to.
  EXPECT_EQ(foldedOwnLetters(findLanguage("ru"), *folder),
            (std::vector<std::pair<std::string, std::string>>{{"ё", "е"}, {"й", "и"}}));
  EXPECT_TRUE(foldedOwnLetters(findLanguage("fr"), *folder).empty());
  EXPECT_TRUE(foldedOwnLetters(findLanguage("el"), *folder).empty());
}

TEST(FoldedOwnLetters, EveryOwnLetterIsOneThatFoldingChanges) {
  auto folder = AccentFolder::create();
  ASSERT_TRUE(folder);
  for (const char* code :
       {"ar",  "be", "bg", "br", "ca", "cs", "da", "de", "eo", "es", "et", "eu", "fa", "fo", "ga", "gl", "hr",
        "hsb", "hu", "is", "kk", "ku", "lt", "lv", "pl", "pt", "ru", "sk", "sl", "sv", "tl", "tr", "uk", "uz"}) {
    const Language language = findLanguage(code);
    const icu::UnicodeString letters = icu::UnicodeString::fromUTF8(language.ownLetters);
    // countChar32 counts code points, not UTF-16 units. Equal counts mean that no own letter is
    // left out of the pairs.
    EXPECT_EQ(foldedOwnLetters(language, *folder).size(), static_cast<std::size_t>(letters.countChar32())) << code;
  }
}

}  // namespace
}  // namespace lexavane::wordlist
