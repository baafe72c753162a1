// Every search path against the full scan and the full scan against the
// plain model of the tests (literal_solver.hpp, which shares no search code
// with the engine): the lookup of sub-multisets, the scan by length and the
// planner must answer exactly as one pass over the whole dictionary does,
// errors included, on a real word list and on small random dictionaries
// with letters outside a-z.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "solver/candidates.hpp"
#include "solver/engine.hpp"
#include "solver/full_scan.hpp"
#include "solver/literal_solver.hpp"
#include "solver/normalize.hpp"
#include "solver/query.hpp"
#include "solver/search_index.hpp"
#include "support/utf8.hpp"

namespace lexavane::solver {

// Results print as words, not bytes, when a check fails.
void PrintTo(const Result& r, std::ostream* os) { *os << r.Word << " (" << r.Score << ", " << r.Length << ")"; }

namespace {

constexpr SearchPath kComparedPaths[] = {SearchPath::kSubMultisets, SearchPath::kLengthScan, SearchPath::kPlanned,
                                         SearchPath::kFullScan};

const char* nameOf(SearchPath path) {
  switch (path) {
    case SearchPath::kPlanned: return "planned";
    case SearchPath::kSubMultisets: return "sub-multisets";
    case SearchPath::kLengthScan: return "length scan";
    case SearchPath::kFullScan: return "full scan";
  }
  return "?";
}

std::string wordsOf(const std::vector<Result>& results) {
  std::string words;
  for (const Result& r : results) words += r.Word + " ";
  return words;
}

// The engine's words, for the plain model.
std::vector<std::string> plainWordsOf(const Engine& engine) {
  return std::vector<std::string>(engine.dictionary.begin(), engine.dictionary.end());
}

// Checks the full scan against the plain model for one query; false after a
// difference, which it reports.
bool sameAsPlainModel(const ErrorOr<std::vector<Result>>& scan, const std::vector<std::string>& words,
                      const std::string& letters, std::int64_t minLength, std::int64_t limit) {
  const literal::Matches plain = literal::findMatches(words, letters, minLength, limit);
  const std::string query =
      "letters \"" + letters + "\" min " + std::to_string(minLength) + " limit " + std::to_string(limit);
  if (!scan.ok()) {
    EXPECT_EQ(scan.error().message(), plain.error) << query;
    return scan.error().message() == plain.error;
  }
  if (!plain.error.empty() || *scan != plain.results) {
    ADD_FAILURE() << query << ": full scan\n  " << wordsOf(*scan) << "\nplain model " << plain.error << "\n  "
                  << wordsOf(plain.results);
    return false;
  }
  return true;
}

// Whether `path` answers as `expected` does; reports the first difference.
bool samePath(const Engine& engine, SearchPath path, const ErrorOr<std::vector<Result>>& expected,
              const std::string& letters, std::int64_t minLength, std::int64_t limit) {
  const auto actual = engine.findMatchesBy(path, letters, minLength, limit);
  const std::string query = std::string(nameOf(path)) + ", letters \"" + letters + "\" min " +
                            std::to_string(minLength) + " limit " + std::to_string(limit);
  if (expected.ok() != actual.ok()) {
    ADD_FAILURE() << query << ": one path failed, the other did not";
    return false;
  }
  if (!expected.ok()) {
    if (actual.error().message() == expected.error().message()) return true;
    ADD_FAILURE() << query << ": " << actual.error().message() << " instead of " << expected.error().message();
    return false;
  }
  if (*actual == *expected) return true;
  ADD_FAILURE() << query << ":\n  got  " << wordsOf(*actual) << "\n  want " << wordsOf(*expected);
  return false;
}

// Checks every path against the full scan of `words`, the engine's words,
// for one query, and the full scan against the plain model when it is
// given them too; false after the first difference, which it reports. The
// engine's own dictionary has no masks to scan with (the engine takes them
// out), so a copy that keeps them makes the scan of a large list quick.
bool samePaths(const Engine& engine, const Dictionary& words, const std::string& letters, std::int64_t minLength,
               std::int64_t limit, std::span<const SearchPath> paths = kComparedPaths,
               const std::vector<std::string>* plainWords = nullptr) {
  const auto expected = fullScan(words, letters, minLength, limit);
  if (plainWords != nullptr && !sameAsPlainModel(expected, *plainWords, letters, minLength, limit)) return false;
  return std::ranges::all_of(
      paths, [&](SearchPath path) { return samePath(engine, path, expected, letters, minLength, limit); });
}

// Rack pieces: common and rare letters, upper case, punctuation and digits
// that normalize away, letters no English list holds, and letters outside
// a-z in several scripts (some of which the random dictionaries hold).
const std::vector<std::string> kRackPieces = {
    "e",
    "a",
    "i",
    "o",
    "n",
    "r",
    "t",
    "l",
    "s",
    "u",
    "d",
    "g",
    "b",
    "c",
    "m",
    "p",
    "f",
    "h",
    "v",
    "w",
    "y",
    "k",
    "j",
    "x",
    "q",
    "z",
    "E",
    "S",
    "T",
    "Q",
    "-",
    "'",
    " ",
    "7",
    "!",
    "\xC3\xA9",
    "\xC3\x89",
    "\xC3\xB1",
    "\xC3\x9F",
    "\xCF\x83",
    "\xCE\xA3",
    "\xD0\xB6",
    "\xE6\xBC\xA2",
    "\xF0\x90\x90\x80",
};

std::string randomRack(std::mt19937& rng, std::size_t letters, std::size_t alphabet) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet - 1);
  std::string rack;
  for (std::size_t n = 0; n < letters; ++n) rack += kRackPieces[pick(rng)];
  return rack;
}

// Racks of 0 to 40 pieces, plus letters repeated past any word's count.
std::vector<std::string> generatedRacks(std::mt19937& rng, std::size_t count) {
  std::vector<std::string> racks = {"",
                                    "a",
                                    "ab",
                                    "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq",
                                    "eeeeeeeeeeeeeeeeeeeeeeee",
                                    "aaaaaaaaaaaaaaabbbbbbbbbbbbbbbbcccccccccccccc",
                                    "Tea Time!",
                                    "zzzz\xC3\xA9\xC3\xA9"};
  std::uniform_int_distribution<std::size_t> length(0, 40);
  std::uniform_int_distribution<std::size_t> alphabet(6, kRackPieces.size());
  for (std::size_t i = 0; i < count; ++i) racks.push_back(randomRack(rng, length(rng), alphabet(rng)));
  return racks;
}

// The system's English list when it is installed, else the built-in list.
const Engine& realListEngine() {
  static const Engine engine = [] {
    const char* system = "/usr/share/dict/american-english";
    auto made = NewEngine(std::filesystem::exists(system) ? system : "");
    if (!made.ok()) throw std::runtime_error(made.error().message());
    return std::move(made).value();
  }();
  return engine;
}

// Its words, in a dictionary that keeps their masks.
const Dictionary& realListWords() {
  static const Dictionary words = [] {
    const Dictionary& shown = realListEngine().dictionary;
    const std::vector<std::string> copies(shown.begin(), shown.end());
    const std::vector<std::string_view> views(copies.begin(), copies.end());
    return Dictionary::fromSorted(views);
  }();
  return words;
}

TEST(SearchPaths, AgreeOnGeneratedRacksAndEveryMinimumLength) {
  const Engine& engine = realListEngine();
  const Dictionary& words = realListWords();
  const std::vector<std::string> plainWords = plainWordsOf(engine);
  std::mt19937 rng(1101);
  const std::vector<std::string> racks = generatedRacks(rng, 300);
  for (std::size_t r = 0; r < racks.size(); ++r) {
    const std::string& rack = racks[r];
    // The plain model reads every word with hash maps: a third of the racks
    // keep the test quick.
    if (r % 3 == 0) {
      ASSERT_TRUE(samePaths(engine, words, rack, 2, 20, kComparedPaths, &plainWords));
    }
    for (std::int64_t minLength = 2; minLength <= 12; ++minLength) {
      ASSERT_TRUE(samePaths(engine, words, rack, minLength, 20));
    }
    for (std::int64_t limit : {-3, 0, 1, 2, 7, 500}) ASSERT_TRUE(samePaths(engine, words, rack, 3, limit));
    ASSERT_TRUE(samePaths(engine, words, rack, 1, 20));
  }
}

// NewEngine returns before its index is built: searches from other threads
// meanwhile answer through the full scan, or wait for the index, and give
// the same results in every case.
TEST(SearchPaths, AgreeWhileTheIndexIsBuiltBehind) {
  const char* system = "/usr/share/dict/american-english";
  auto engine = NewEngine(std::filesystem::exists(system) ? system : "");
  ASSERT_TRUE(engine.ok());
  std::mt19937 rng(1105);
  const std::vector<std::string> racks = generatedRacks(rng, 40);
  constexpr int kSearchers = 3;
  std::vector<std::thread> searchers;
  searchers.reserve(kSearchers);
  std::atomic<bool> same{true};
  for (int t = 0; t < kSearchers; ++t) {
    searchers.emplace_back([&] {
      for (const std::string& rack : racks) {
        if (!samePaths(*engine, engine->dictionary, rack, 3, 20)) same = false;
      }
    });
  }
  for (std::thread& searcher : searchers) searcher.join();
  EXPECT_TRUE(same);
}

// Every word of the list as a rack, in shards that CTest runs side by side.
// The planner only ever takes one of the two paths, so they are enough.
class EveryWordAsRack : public testing::TestWithParam<std::size_t> {};
constexpr std::size_t kShards = 4;

TEST_P(EveryWordAsRack, AgreesWithTheFullScan) {
  const Engine& engine = realListEngine();
  const Dictionary& words = realListWords();
  constexpr SearchPath kPaths[] = {SearchPath::kSubMultisets, SearchPath::kLengthScan};
  for (std::size_t i = GetParam(); i < words.size(); i += kShards) {
    ASSERT_TRUE(samePaths(engine, words, std::string(words[i]), 3, 20, kPaths));
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, EveryWordAsRack, testing::Range<std::size_t>(0, kShards));

// Letters weighted towards a few, so that words share letters and racks
// build many of them, with letters outside a-z in several scripts and
// widths, upper-case forms and noise that normalizes away.
const std::vector<std::string> kWordPieces = {
    "a",
    "e",
    "r",
    "t",
    "s",
    "n",
    "a",
    "e",
    "o",
    "q",
    "z",
    "x",
    "E",
    "T",
    "\xC3\xA9",
    "\xC3\x89",
    "\xC3\x9F",
    "\xCF\x83",
    "\xCF\x82",
    "\xD0\xB6",
    "\xE6\xBC\xA2",
    "\xF0\x90\x90\xA8",
    "1",
    "'",
    "\xCC\x81",
};

std::string randomWord(std::mt19937& rng, std::size_t maxPieces) {
  std::uniform_int_distribution<std::size_t> count(1, maxPieces);
  std::uniform_int_distribution<std::size_t> pick(0, kWordPieces.size() - 1);
  std::string word;
  for (std::size_t n = count(rng); n > 0; --n) word += kWordPieces[pick(rng)];
  return word;
}

TEST(SearchPaths, AgreeOnRandomUnicodeDictionaries) {
  std::mt19937 rng(1102);
  std::uniform_int_distribution<int> minLength(-1, 12);
  std::uniform_int_distribution<int> limit(-1, 30);
  std::uniform_int_distribution<std::size_t> size(0, 300);
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> words;
    for (std::size_t n = size(rng); n > 0; --n) words.push_back(normalizeWord(randomWord(rng, 10)));
    std::erase_if(words, [](const std::string& w) { return w.size() < 2; });
    const Engine engine{Dictionary::fromWords(words)};
    const std::vector<std::string> plainWords = plainWordsOf(engine);
    for (int query = 0; query < 80; ++query) {
      const std::string rack = round % 2 == 0 ? randomWord(rng, 16) : randomWord(rng, 40);
      ASSERT_TRUE(samePaths(engine, engine.dictionary, rack, minLength(rng), limit(rng), kComparedPaths, &plainWords));
    }
  }
}

// The engine takes the letter masks out of its dictionary; computed from
// the text instead, they and the full scan's answers stay the same.
TEST(SearchPaths, FullScanAnswersAlikeOnceTheMasksAreTaken) {
  std::mt19937 rng(1106);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> words(200);
    for (std::string& word : words) word = normalizeWord(randomWord(rng, 10));
    std::erase_if(words, [](const std::string& w) { return w.size() < 2; });
    const Dictionary kept = Dictionary::fromWords(words);
    Dictionary without = kept;
    const Dictionary::Masks masks = without.takeMasks();
    ASSERT_FALSE(without.keepsMasks());
    ASSERT_TRUE(std::ranges::equal(masks, kept.masks()));
    for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(without.mask(i), kept.mask(i)) << kept[i];
    for (int query = 0; query < 20; ++query) {
      const std::string rack = randomWord(rng, 16);
      const auto expected = fullScan(kept, rack, 2, 20);
      const auto actual = fullScan(without, rack, 2, 20);
      ASSERT_EQ(actual.ok(), expected.ok()) << rack;
      if (expected.ok()) {
        ASSERT_EQ(wordsOf(*actual), wordsOf(*expected)) << rack;
      }
    }
  }
}

// A fixture where the limit cuts through words of equal score and length,
// so that a path stopping early must still settle them by their bytes.
TEST(SearchPaths, SettleTiesAtTheLimitByBytes) {
  const Engine engine{Dictionary::fromWords({"tar", "rat", "art", "tea", "eat", "ate", "kb", "ta", "at", "tears",
                                             "rates", "stare", "aster", "rate", "tare", "tear", "zz"})};
  const std::vector<std::string> plainWords = plainWordsOf(engine);
  for (const char* rack : {"tears", "tearsk", "tearskb", "ratz", "ta"}) {
    for (std::int64_t limit = 1; limit <= 16; ++limit) {
      for (std::int64_t minLength = 2; minLength <= 5; ++minLength)
        ASSERT_TRUE(samePaths(engine, engine.dictionary, rack, minLength, limit, kComparedPaths, &plainWords));
    }
  }
}

// A shorter word of rare letters outscores a longer one of common letters
// only by the last points the bound allows: a path that stops once the
// shorter words' best falls below the limit-th must count every one of
// those points. ("jeee" 26, "zqj" 32, and so on.)
TEST(SearchPaths, StopOnlyWhenNoShorterWordCanEnter) {
  const Engine engine{Dictionary::fromWords({"jeee", "zqj", "zq", "ee", "jee", "eee", "zqje", "qj", "xeeee"})};
  const std::vector<std::string> plainWords = plainWordsOf(engine);
  for (const char* rack : {"zqjeee", "zqjeeee", "jeeezq", "xeeeezq", "xeeeezqj"}) {
    for (std::int64_t limit = 1; limit <= 4; ++limit) {
      ASSERT_TRUE(samePaths(engine, engine.dictionary, rack, 2, limit, kComparedPaths, &plainWords));
    }
  }
}

// Groups of more anagrams than an index slot counts (every order of six
// letters, 720 words; of five, 120) must still give all their words.
TEST(SearchPaths, AgreeOnGroupsOfManyAnagrams) {
  std::vector<std::string> words;
  for (std::string letters : {std::string("abcdef"), std::string("bcdeg")}) {
    do {
      words.push_back(letters);
    } while (std::next_permutation(letters.begin(), letters.end()));
  }
  const Engine engine{Dictionary::fromWords(words)};
  const std::vector<std::string> plainWords = plainWordsOf(engine);
  for (const char* rack : {"abcdef", "fedcbag", "bcdeg"}) {
    for (std::int64_t limit : {1, 20, 200, 1000}) {
      ASSERT_TRUE(samePaths(engine, engine.dictionary, rack, 2, limit, kComparedPaths, &plainWords));
    }
  }
}

// Words far longer than any rack of a game, whose lengths do not fit the
// dictionary's one-byte lengths and are kept apart, each in a bucket of its
// own in the index.
TEST(SearchPaths, AgreeOnVeryLongWords) {
  const std::string longA(131071, 'a');
  const Engine engine{Dictionary::fromWords(
      {longA, longA + "a", longA + "b", longA + "\xC3\xA9", "ab", "ba", std::string(131071, 'b') + "a"})};
  const std::vector<std::string> plainWords = plainWordsOf(engine);
  for (const std::string& rack : {longA + "aab", longA + "a\xC3\xA9", longA + std::string(131071, 'b')}) {
    ASSERT_TRUE(samePaths(engine, engine.dictionary, rack, 2, 20, kComparedPaths, &plainWords));
    ASSERT_TRUE(samePaths(engine, engine.dictionary, rack, 131072, 1, kComparedPaths, &plainWords));
  }
}

// A long rack of a letter worth 8 and one worth 1: its sub-multisets of
// one size span more letter scores than a counting sort is given, so the
// lookups order them by comparison, and must still go from the best down.
TEST(SearchPaths, AgreeWhereOneSizeSpansManyScores) {
  constexpr std::size_t kLength = 150;
  std::vector<std::string> words = {"ze", "zz", "ee"};
  for (const std::size_t z : {std::size_t{0}, std::size_t{1}, kLength / 2, kLength - 1, kLength}) {
    words.push_back(std::string(z, 'z') + std::string(kLength - z, 'e'));
  }
  const Engine engine{Dictionary::fromWords(words)};
  const std::vector<std::string> plainWords = plainWordsOf(engine);
  const std::string rack = std::string(kLength, 'z') + std::string(kLength, 'e');
  for (const std::int64_t limit : {1, 3, 20}) {
    ASSERT_TRUE(samePaths(engine, engine.dictionary, rack, 2, limit, kComparedPaths, &plainWords));
  }
}

std::string encode(char32_t cp) {
  std::string out;
  auto put = [&](std::uint32_t byte) { out += static_cast<char>(static_cast<unsigned char>(byte)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
  return out;
}

// With 'z' given the key of 'e', every multiset that trades one for the
// other hashes alike, so the lookup takes groups that do not belong (the
// rack's "ee" finds "zz" and "ze" too). The engine must notice and answer
// exactly through the full scan, whichever group the limit lets in.
TEST(SearchPaths, AnswerExactlyThroughTheFullScanAfterAHashCollision) {
  LetterKeys keys = SearchIndex::defaultLetterKeys();
  keys['z' - 'a'] = keys['e' - 'a'];
  const Dictionary words =
      Dictionary::fromWords({"ee", "zz", "ze", "tee", "tzz", "tze", "zest", "test", "sett", "set", "tzes"});
  {
    const SearchIndex index(words, 1, keys);
    const search::Query query("tee", 2, 20);
    search::Candidates out(query.limit());
    index.findBySubMultisets(words, query, index.plan(query), out);
    const std::vector<Result> lookedUp = out.take(words, query.limit());
    ASSERT_FALSE(search::exactResults(lookedUp, query)) << "no collision forced: " << wordsOf(lookedUp);
  }
  const Engine engine(Dictionary(words), keys);
  const std::vector<std::string> plainWords = plainWordsOf(engine);
  for (const char* rack : {"tee", "ee", "zz", "teez", "sett", "zestee"}) {
    for (std::int64_t limit : {1, 2, 3, 20}) {
      for (std::int64_t minLength : {2, 3}) {
        ASSERT_TRUE(samePaths(engine, engine.dictionary, rack, minLength, limit, kComparedPaths, &plainWords));
      }
    }
  }
}

// The engine answers through the full scan whenever the lookups' results
// are not exact, which would also hide lookups that find the wrong words:
// where the check passes them, the lookups must answer as the full scan on
// their own, and the check may reject them only as seldom as letter hashes
// collide (about one lookup in two million, and each long rack here makes
// thousands of lookups).
TEST(SearchPaths, LookUpExactlyWithoutTheFullScan) {
  const Dictionary& words = realListWords();
  const SearchIndex index(words);
  std::mt19937 rng(1109);
  std::vector<std::string> racks = generatedRacks(rng, 150);
  for (std::size_t i = 0; i < words.size(); i += words.size() / 150 + 1) racks.emplace_back(words[i]);
  std::size_t queries = 0;
  std::size_t rejected = 0;
  for (const std::string& rack : racks) {
    for (std::int64_t minLength : {2, 3, 6}) {
      const search::Query query(rack, minLength, 20);
      if (query.error() != nullptr || query.empty()) continue;
      search::Candidates out(query.limit());
      index.findBySubMultisets(words, query, index.plan(query), out);
      const std::vector<Result> lookedUp = out.take(words, query.limit());
      ++queries;
      if (!search::exactResults(lookedUp, query)) {
        ++rejected;
        continue;
      }
      ASSERT_EQ(wordsOf(lookedUp), wordsOf(fullScan(words, rack, minLength, 20).value()))
          << "letters \"" << rack << "\" min " << minLength;
    }
  }
  EXPECT_LE(rejected * 100, queries) << rejected << " of " << queries << " lookups rejected";
}

// Properties of the answers themselves, on the real list: each result is a
// word the rack spells, within the length bounds, correctly scored, ranked
// strictly, and shuffling the rack changes nothing.
// The lookup by sub-multiset trusts letter hashes and relies on this check
// of the final results to notice a collision; each way one could show is
// written in by hand here.
TEST(SearchPaths, ExactResultsRejectsWhatAHashCollisionCouldLeave) {
  const Engine engine{Dictionary::fromWords({"tar", "rat", "art", "tea", "eat", "sea", "tears", "zebra", "no"})};
  const search::Query query("Tears", 2, 20);
  const std::vector<Result> found = engine.FindMatches("Tears", 2, 20).value();
  ASSERT_GE(found.size(), 3u);
  EXPECT_TRUE(search::exactResults(found, query));
  EXPECT_TRUE(search::exactResults({}, query));

  const struct {
    const char* name;
    void (*corrupt)(std::vector<Result>&);
  } kCases[] = {
      {"a word listed twice", [](std::vector<Result>& r) { r.insert(r.begin() + 1, r[0]); }},
      {"a word the rack cannot build", [](std::vector<Result>& r) { r[1].Word = "zebra"; }},
      {"a word of other letters with the same score",
       [](std::vector<Result>& r) {
         r.back() = Result{"no", r.back().Score, 2};
       }},
      {"a word of a-z the rack cannot build, its score and length right",
       [](std::vector<Result>& r) {
         r.back() = Result{"ion", wordScore("ion"), 3};
       }},
      {"a word of other letters the rack cannot build, its score and length right",
       [](std::vector<Result>& r) {
         r.back() = Result{"ión", wordScore("ión"), 4};
       }},
      {"a wrong score", [](std::vector<Result>& r) { r[0].Score += 1; }},
      {"a wrong length", [](std::vector<Result>& r) { r[0].Length += 1; }},
  };
  for (const auto& c : kCases) {
    std::vector<Result> results = found;
    c.corrupt(results);
    EXPECT_FALSE(search::exactResults(results, query)) << c.name;
  }
}

TEST(SearchPaths, ResultsAreSpellableBoundedRankedAndIgnoreOrder) {
  const Engine& engine = realListEngine();
  std::mt19937 rng(1103);
  for (const std::string& rack : generatedRacks(rng, 150)) {
    const std::string cleaned = normalizeWord(rack);
    if (cleaned.size() < 2) continue;
    const literal::Multiset available = literal::letterCounts(cleaned);
    std::vector<char32_t> codePoints;
    lexavane::utf8::forEachCodePoint(cleaned, [&](char32_t cp) { codePoints.push_back(cp); });
    for (std::int64_t minLength : {2, 3, 5, 8}) {
      const auto results = engine.FindMatches(rack, minLength, 20);
      ASSERT_TRUE(results.ok()) << rack;
      for (std::size_t i = 0; i < results->size(); ++i) {
        const Result& r = (*results)[i];
        EXPECT_TRUE(literal::canBuild(r.Word, available)) << r.Word << " from " << rack;
        EXPECT_GE(r.Length, minLength);
        EXPECT_LE(r.Length, static_cast<std::int64_t>(cleaned.size()));
        EXPECT_EQ(r.Length, static_cast<std::int64_t>(r.Word.size()));
        EXPECT_EQ(r.Score, literal::wordScore(r.Word));
        if (i > 0) {
          const Result& p = (*results)[i - 1];
          EXPECT_TRUE(p.Score > r.Score || (p.Score == r.Score && p.Length > r.Length) ||
                      (p.Score == r.Score && p.Length == r.Length && p.Word < r.Word))
              << p.Word << " before " << r.Word;
        }
      }
      std::vector<char32_t> shuffled = codePoints;
      std::shuffle(shuffled.begin(), shuffled.end(), rng);
      std::string reordered;
      for (char32_t cp : shuffled) reordered += encode(cp);
      for (SearchPath path : kComparedPaths) {
        const auto again = engine.findMatchesBy(path, reordered, minLength, 20);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*again, *results) << nameOf(path) << ": " << rack << " shuffled to " << reordered;
      }
    }
  }
}

}  // namespace
}  // namespace lexavane::solver
