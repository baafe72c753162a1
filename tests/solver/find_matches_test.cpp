#include "solver/scoring.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "solver/engine.hpp"
#include "solver/letter_counts.hpp"

namespace lexavane::solver {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

Engine engineOf(std::vector<std::string> words) { return Engine{Dictionary::fromWords(std::move(words))}; }

std::vector<std::string> wordsOf(const ErrorOr<std::vector<Result>>& results) {
  std::vector<std::string> out;
  if (!results.ok()) {
    ADD_FAILURE() << results.error().message();
    return out;
  }
  for (const Result& r : *results) out.push_back(r.Word);
  return out;
}

TEST(WordScore, WorkedValues) {
  struct Case {
    std::string word;
    std::int64_t score;
  };
  for (const Case& c : {Case{"triangle", 78}, Case{"art", 14}, Case{"rat", 14}, Case{"eat", 13}, Case{"quiz", 35},
                        Case{"caf\xC3\xA9", 10 + 25}, Case{"\xC3\xA9\xC3\xA9", 16}}) {
    EXPECT_EQ(wordScore(c.word), c.score) << c.word;
  }
}

TEST(BestScore, IsTheBestWordOfEachLength) {
  struct Case {
    const char* rack;
    std::size_t length;
    std::int64_t best;
  };
  for (const Case& c : {Case{"tears", 4, 6 + 16}, Case{"zqjeee", 3, 23 + 9}, Case{"zqjeee", 6, 26 + 36},
                        Case{"aab", 5, 6 + 25}, Case{"ee", 0, 0}}) {
    EXPECT_EQ(bestScore(letterCounts(c.rack).az, c.length), c.best) << c.rack << " " << c.length;
  }
}

// The early stops of the search skip every length shorter than one whose
// bound cannot enter: that is exact only while the bound falls with the
// length and no word of a length scores above its bound.
TEST(BestScore, FallsWithTheLengthAndBoundsEveryWordOfThatLength) {
  std::mt19937 rng(1801);
  std::uniform_int_distribution<int> rackSize(0, 40);
  std::uniform_int_distribution<int> letter('a', 'z');
  for (int round = 0; round < 300; ++round) {
    std::string rack;
    for (int n = rackSize(rng); n > 0; --n) rack += static_cast<char>(letter(rng));
    const CountsAz counts = letterCounts(rack).az;
    for (std::size_t n = 1; n <= rack.size() + 3; ++n) {
      ASSERT_LT(bestScore(counts, n - 1), bestScore(counts, n)) << rack << " at " << n;
    }
    // Words the rack spells: its letters shuffled and cut, some with a
    // letter outside a-z (2 bytes, no points) that a rack could also hold.
    for (int w = 0; w < 20; ++w) {
      std::string word = rack;
      std::shuffle(word.begin(), word.end(), rng);
      word.resize(std::uniform_int_distribution<std::size_t>(0, word.size())(rng));
      if (w % 4 == 0) word += "\xC3\xA9";
      ASSERT_LE(wordScore(word), bestScore(counts, word.size())) << word << " from " << rack;
    }
  }
}

TEST(FindMatches, RanksByScoreThenLengthThenBytes) {
  const Engine engine =
      engineOf({"tear", "art", "rate", "tar", "eat", "tare", "rat", "tea", "ate", "are", "era", "ear", "teat"});
  auto results = engine.FindMatches("tare", 3, 20);
  ASSERT_TRUE(results.ok());
  EXPECT_THAT(wordsOf(results),
              ElementsAre("rate", "tare", "tear", "art", "rat", "tar", "are", "ate", "ear", "eat", "era", "tea"));
  EXPECT_EQ((*results)[0], (Result{"rate", 22, 4}));
  EXPECT_EQ((*results)[3], (Result{"art", 14, 3}));

  // Equal scores, different lengths: "kb" (10 + 4) ties "art" (5 + 9), and
  // the longer word comes first.
  const Engine ties = engineOf({"kb", "art"});
  EXPECT_THAT(wordsOf(ties.FindMatches("kbart", 2, 20)), ElementsAre("art", "kb"));
}

TEST(FindMatches, HonoursMultiplicityAndFullAnagrams) {
  const Engine engine = engineOf({"aba", "abb", "ab", "baa", "aab"});
  EXPECT_THAT(wordsOf(engine.FindMatches("aab", 2, 20)), ElementsAre("aab", "aba", "baa", "ab"));
  EXPECT_THAT(wordsOf(engine.FindMatches("TRIANGLE", 8, 20)), IsEmpty());
  const Engine triangle = engineOf({"triangle", "integral", "triangles"});
  EXPECT_THAT(wordsOf(triangle.FindMatches("  Tri-angle!", 3, 20)), ElementsAre("integral", "triangle"));
}

TEST(FindMatches, AppliesLimitAndMinimumLength) {
  const Engine engine = engineOf({"ab", "abc", "abcd", "bcd", "cd"});
  struct Case {
    std::string letters;
    std::int64_t minLength;
    std::int64_t limit;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"abcd", 2, 20, {"abcd", "bcd", "abc", "cd", "ab"}},
      {"abcd", 3, 20, {"abcd", "bcd", "abc"}},
      {"abcd", 4, 20, {"abcd"}},
      {"abcd", 5, 20, {}},
      {"ab", 3, 20, {}},
      {"abcd", 2, 2, {"abcd", "bcd"}},
      {"abcd", 2, 1, {"abcd"}},
      {"abcd", 2, 0, {"abcd"}},
      {"abcd", 2, -7, {"abcd"}},
      {"abcd", 2, std::numeric_limits<std::int64_t>::max(), {"abcd", "bcd", "abc", "cd", "ab"}},
      {"abcd", std::numeric_limits<std::int64_t>::max(), 20, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wordsOf(engine.FindMatches(c.letters, c.minLength, c.limit)), c.expected)
        << c.letters << " min " << c.minLength << " limit " << c.limit;
  }
}

TEST(FindMatches, ReportsLetterErrorBeforeMinimumError) {
  const Engine engine = engineOf({"ab"});
  struct Case {
    std::string letters;
    std::int64_t minLength;
    std::string message;
  };
  const Case cases[] = {
      {"a", 3, "enter at least 2 letters"},
      {"12 !", 3, "enter at least 2 letters"},
      {"", 3, "enter at least 2 letters"},
      {"a", 1, "enter at least 2 letters"},
      {"ab", 1, "minimum length must be at least 2"},
      {"ab", std::numeric_limits<std::int64_t>::min(), "minimum length must be at least 2"},
  };
  for (const Case& c : cases) {
    auto results = engine.FindMatches(c.letters, c.minLength, 20);
    ASSERT_FALSE(results.ok()) << c.letters;
    EXPECT_EQ(results.error().message(), c.message);
    EXPECT_EQ(results.error().cause(), nullptr);
  }
}

TEST(FindMatches, CountsAccentedLettersAsCodePoints) {
  const std::string e = "\xC3\xA9";  // é, 2 bytes
  const Engine engine = engineOf({"caf" + e, "cafe", e + e, e + "a", "a" + e, "\xCF\x83\xCF\x82"});
  EXPECT_THAT(wordsOf(engine.FindMatches("CAF\xC3\x89", 3, 20)), ElementsAre("caf" + e, "a" + e, e + "a"));
  EXPECT_THAT(wordsOf(engine.FindMatches("cafe", 3, 20)), ElementsAre("cafe"));
  // é twice is 4 bytes: the byte lengths bound the search.
  EXPECT_THAT(wordsOf(engine.FindMatches(e + e, 4, 20)), ElementsAre(e + e));
  EXPECT_THAT(wordsOf(engine.FindMatches(e + e, 5, 20)), IsEmpty());
  EXPECT_THAT(wordsOf(engine.FindMatches(e + "x", 2, 20)), IsEmpty());
  // Final and medial sigma are different letters.
  EXPECT_THAT(wordsOf(engine.FindMatches("\xCF\x83\xCF\x83", 2, 20)), IsEmpty());
  EXPECT_THAT(wordsOf(engine.FindMatches("\xCE\xA3\xCF\x82", 2, 20)), ElementsAre("\xCF\x83\xCF\x82"));
  auto results = engine.FindMatches("CAF\xC3\x89", 3, 1);
  ASSERT_TRUE(results.ok());
  EXPECT_THAT(*results, ElementsAre(Result{"caf" + e, 35, 5}));
}

// The scan tests a coarser mask first, in blocks of words, where rare
// letters share bits. Each word here is one letter twice, so a rack of one
// letter twice must find exactly its own word, wherever it sits in a block,
// and nothing that only shares a bit with it.
TEST(FindMatches, EveryLetterStaysDistinct) {
  std::vector<std::string> letters;
  for (char c = 'a'; c <= 'z'; ++c) letters.emplace_back(1, c);
  letters.emplace_back("\xC3\xA9");
  letters.emplace_back("\xC3\xB1");
  std::vector<std::string> words;
  words.reserve(letters.size());
  for (const std::string& letter : letters) words.push_back(letter + letter);
  const Engine engine = engineOf(words);
  for (const std::string& letter : letters) {
    EXPECT_THAT(wordsOf(engine.FindMatches(letter + letter, 2, 50)), ElementsAre(letter + letter)) << letter;
  }
}

// The built-in list spells "triangle" from its own letters and ranks it
// first, then the six-letter words; every result carries its own score and
// length.
TEST(FindMatches, BuiltInListFindsTriangleWords) {
  auto engine = NewEngine("");
  ASSERT_TRUE(engine.ok());
  auto results = engine->FindMatches("triangle", 3, 20);
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), 20u);
  EXPECT_EQ(results->front(), (Result{"triangle", 78, 8}));
  EXPECT_THAT(std::vector<std::string>({(*results)[1].Word, (*results)[2].Word}), ElementsAre("linear", "retain"));
  for (const Result& r : *results) {
    EXPECT_EQ(r.Score, wordScore(r.Word));
    EXPECT_EQ(r.Length, static_cast<std::int64_t>(r.Word.size()));
  }
}

}  // namespace
}  // namespace lexavane::solver
