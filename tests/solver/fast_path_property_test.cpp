// The engine against the plain model on random word files and racks:
// loading and searching must agree exactly, Unicode included.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "solver/engine.hpp"
#include "solver/literal_solver.hpp"
#include "solver/load_words.hpp"

namespace lexavane::solver {
namespace {

// Letters weighted towards a-z, with accented, Greek, Cyrillic, CJK and
// supplementary letters, upper-case forms, and some noise that normalizes
// away (digits, punctuation, a combining mark, invalid bytes).
const std::vector<std::string> kPieces = {
    "a",
    "e",
    "i",
    "o",
    "r",
    "s",
    "t",
    "n",
    "l",
    "c",
    "d",
    "u",
    "b",
    "q",
    "z",
    "E",
    "A",
    "T",
    "\xC3\xA9",
    "\xC3\x89",
    "\xC3\x9F",
    "\xCF\x83",
    "\xCF\x82",
    "\xCE\xA3",
    "\xD0\xB6",
    "\xE6\xBC\xA2",
    "\xF0\x90\x90\xA8",
    "\xF0\x90\x90\x80",
    "\xE2\x84\xAA",
    "k",
    "1",
    "'",
    " ",
    "\xCC\x81",
    "\xFF",
    "\xC3",
};

// Draws 0 to maxPieces pieces, so the text may be empty, and its byte length can exceed maxPieces.
// Only the first alphabet entries of kPieces are used; alphabet must be from 1 to kPieces.size(),
// since 0 would wrap the upper bound.
std::string randomText(std::mt19937& rng, std::size_t maxPieces, std::size_t alphabet) {
  std::uniform_int_distribution<std::size_t> count(0, maxPieces);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet - 1);
  std::string text;
  for (std::size_t n = count(rng); n > 0; --n) text += kPieces[pick(rng)];
  return text;
}

TEST(FastPathProperty, AgreesWithLiteralModel) {
  std::mt19937 rng(20260420);
  // The process id keeps test processes running at once from overwriting each other's word file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("lexavane-property-" + std::to_string(::getpid()) + ".txt");
  const auto starter = starterWords.open("starter_words.txt");
  ASSERT_TRUE(starter.has_value());
  // Both ranges reach past the valid values: a minimum below 2 must give the same error on both
  // sides, and a limit below 1 still returns one word.
  std::uniform_int_distribution<int> minLength(-1, 9);
  std::uniform_int_distribution<int> limit(-2, 40);
  // The order of kPieces matters here: 6 leaves only a, e, i, o, r and s, so racks match often, 18
  // is still all ASCII, and the invalid bytes need 35 or more.
  std::uniform_int_distribution<std::size_t> alphabetSize(6, kPieces.size());

  for (int round = 0; round < 40; ++round) {
    const std::size_t alphabet = alphabetSize(rng);
    std::string content;
    for (int line = 0; line < 400; ++line) {
      content += randomText(rng, 9, alphabet);
      content += rng() % 3 == 0 ? "\r\n" : "\n";
    }
    // The temporary stream closes at the end of this statement, so the whole file is written
    // before the engine opens it. Binary mode keeps the mixed line endings as built.
    std::ofstream(path, std::ios::binary) << content;

    auto engine = NewEngine(path.string());
    ASSERT_TRUE(engine.ok()) << engine.error().message();
    const std::vector<std::string> model = literal::loadDictionary(*starter, path.string());
    // Order counts too, and a mismatch stops the test before any search runs on differing lists.
    ASSERT_EQ(std::vector<std::string>(engine->dictionary.begin(), engine->dictionary.end()), model);

    for (int query = 0; query < 60; ++query) {
      const std::string letters = randomText(rng, 12, alphabet);
      const int min = minLength(rng);
      const int lim = limit(rng);
      const literal::Matches expected = literal::findMatches(model, letters, min, lim);
      auto actual = engine->FindMatches(letters, min, lim);
      if (!expected.error.empty()) {
        ASSERT_FALSE(actual.ok()) << letters;
        EXPECT_EQ(actual.error().message(), expected.error);
      } else {
        ASSERT_TRUE(actual.ok()) << letters << ": " << actual.error().message();
        ASSERT_EQ(*actual, expected.results) << "letters " << letters << " min " << min << " limit " << lim;
      }
    }
  }
  // A failed ASSERT returns before this, leaving that round's word file on disk.
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace lexavane::solver
