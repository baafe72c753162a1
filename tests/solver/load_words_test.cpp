#include "solver/load_words.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "solver/engine.hpp"
#include "solver/literal_solver.hpp"
#include "solver/parallel_load.hpp"

namespace lexavane::solver {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::StartsWith;

std::vector<std::string> words(const Dictionary& dictionary) {
  return std::vector<std::string>(dictionary.begin(), dictionary.end());
}

std::vector<std::string> starterOnly() {
  WordSet entries;
  EXPECT_TRUE(loadWordsFromEmbedded(entries).ok());
  return words(entries.takeSorted());
}

// The words the custom file adds beyond the starter list.
std::vector<std::string> customOnly(const Dictionary& dictionary) {
  const std::vector<std::string> starter = starterOnly();
  std::vector<std::string> extra;
  for (const std::string& word : dictionary) {
    if (!std::binary_search(starter.begin(), starter.end(), word)) extra.emplace_back(word);
  }
  return extra;
}

// A fresh directory per test, removed afterwards.
class LoadWords : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lexavane-load-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_ / "words.txt", fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string write(const std::string& content, const std::string& name = "words.txt") {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path dir_;
};

TEST_F(LoadWords, CrLfAndLfGiveTheSameWords) {
  for (const std::string content : {"zebra\nQuokka\r\nyak", "zebra\r\nQuokka\r\nyak\r\n", "zebra\nQuokka\nyak\n"}) {
    auto dictionary = loadWordSet(write(content));
    ASSERT_TRUE(dictionary.ok()) << dictionary.error().message();
    EXPECT_THAT(customOnly(*dictionary), ElementsAre("quokka", "yak", "zebra")) << content;
  }
}

TEST_F(LoadWords, MergesCaseVariantsAndDropsShortLines) {
  auto dictionary = loadWordSet(write("ABLE\nKumquat\nkumquat\nKUMQUAT!\na\nI\n7\n--\n\n\r\nI'm\n\xC3\xA9\nzz\n"));
  ASSERT_TRUE(dictionary.ok()) << dictionary.error().message();
  EXPECT_THAT(customOnly(*dictionary), ElementsAre("im", "kumquat", "zz", "\xC3\xA9"));
  EXPECT_EQ(dictionary->size(), starterOnly().size() + 4);  // "able" was there already
}

TEST_F(LoadWords, MatchesTheLiteralModelOnMixedInput) {
  const std::string content =
      "Stra\xC3\x9F"
      "e\r\n\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91\r\nna\xC3\xAFve\n\xE6\xBC\xA2\xE5\xAD\x97\n"
      "bad\xFF"
      "bytes\n\xE2\x84\xAA"
      "elvin\nable\nZOOLOGY\r\nwh\xC3\xA9re\n\t  \ncaf\xC3\xA9";
  const std::string path = write(content);
  auto dictionary = loadWordSet(path);
  ASSERT_TRUE(dictionary.ok()) << dictionary.error().message();
  const auto starter = starterWords.open("starter_words.txt");
  ASSERT_TRUE(starter.has_value());
  EXPECT_EQ(words(*dictionary), literal::loadDictionary(*starter, path));
}

// Files of a mebibyte and more are read whole and their lines shared among
// threads, each with a word set of its own, then merged: the words, the
// line limit and the most size must come out as one reader gives them.
TEST_F(LoadWords, LargeFileGivesWhatOneReaderGives) {
  std::mt19937 rng(1104);
  const std::vector<std::string> pieces = {"a", "e", "r", "s", "t", "o", "Q", "\xC3\xA9", "\xCF\x83", "'", "1", "\xFF"};
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> letters(1, 9);
  std::string content;
  while (content.size() < (std::size_t{3} << 19)) {
    for (int n = letters(rng); n > 0; --n) content += pieces[pick(rng)];
    content += rng() % 4 == 0 ? "\r\n" : "\n";
  }
  content += "able\nZoology";  // repeats of the starter list, the last without a line end
  const std::string path = write(content);
  const auto starter = starterWords.open("starter_words.txt");
  ASSERT_TRUE(starter.has_value());
  auto dictionary = loadWordSet(path);
  ASSERT_TRUE(dictionary.ok()) << dictionary.error().message();
  const std::vector<std::string> expected = literal::loadDictionary(*starter, path);
  EXPECT_EQ(words(*dictionary), expected);

  std::size_t bytes = 0;
  for (const std::string& w : expected) bytes += w.size();
  EXPECT_TRUE(loadWordSet(path, bytes).ok());
  auto tooLarge = loadWordSet(path, bytes - 1);
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_EQ(tooLarge.error().message(), "read custom dictionary: normalized words pass " + std::to_string(bytes - 1) +
                                            " bytes, the most a dictionary holds");

  // A line past the limit in the middle of the file.
  const std::size_t middle = content.find('\n', content.size() / 2) + 1;
  const std::string longLine =
      write(content.substr(0, middle) + std::string(70000, 'q') + "\n" + content.substr(middle));
  auto refused = loadWordSet(longLine);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "read custom dictionary: line longer than 64 KiB");
}

// The chunked loader, on files cut into chunks however small: the chunks
// begin at line ends found past even shares of the file, so the layouts
// below put those shares inside long lines, between a CR and its LF, on a
// last line without a line end and among words that every chunk repeats.
TEST_F(LoadWords, ChunkedLoadGivesWhatOneReaderGives) {
  const std::string longLine(60000, 'q');
  std::string repeats;
  for (int i = 0; i < 64; ++i) repeats += "Tea\r\nteA\nable\n\xC3\x89t\xC3\xA9\n";
  std::string crlf;
  for (int i = 0; i < 2000; ++i)
    crlf += std::to_string(i) + "x" + std::string(1, static_cast<char>('a' + i % 26)) + "\r\n";
  // Enough words for the merge to cut them into ranges, in sorted order, so
  // that each chunk holds a stretch of the alphabet of its own; long stems
  // and long words cross the ranges' and the text's block edges.
  std::vector<std::string> many;
  for (int i = 0; i < 40000; ++i) {
    std::string word = std::string(1, static_cast<char>('a' + i / 1600)) + std::string(i % 7 == 0 ? 300 : 3, 'k');
    for (int n = i % 1600; n > 0; n /= 26) word += static_cast<char>('a' + n % 26);
    many.push_back(std::move(word));
  }
  std::sort(many.begin(), many.end());
  std::string sorted;
  for (const std::string& word : many) sorted += word + "\n";
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"long lines", longLine + "a\n" + longLine + "b\r\n" + longLine + "c\n" + longLine + "d"},
      {"repeats in every chunk", repeats + "zz"},
      {"CR LF line ends", crlf},
      {"no last line end", crlf + "tail"},
      {"empty lines", std::string(5000, '\n') + "word\n" + std::string(5000, '\n')},
      {"one line", "lonely"},
      {"many words, sorted", sorted},
  };
  const auto starter = starterWords.open("starter_words.txt");
  ASSERT_TRUE(starter.has_value());
  for (const Case& c : cases) {
    const std::string path = write(c.content);
    WordSet entries;
    ASSERT_TRUE(loadWordsFromEmbedded(entries).ok());
    std::optional<ErrorOr<Dictionary>> chunked = loadFileInParallel(entries, path, 1);
    ASSERT_TRUE(chunked.has_value()) << c.name;
    ASSERT_TRUE(chunked->ok()) << c.name << ": " << chunked->error().message();
    EXPECT_EQ(words(**chunked), literal::loadDictionary(*starter, path)) << c.name;
  }

  // A line past the limit is left to the one-thread reader, with the
  // starter list's words still in the set for it.
  const std::string refused = write(crlf + std::string(70000, 'q') + "\n" + crlf);
  WordSet entries;
  ASSERT_TRUE(loadWordsFromEmbedded(entries).ok());
  const std::size_t starterCount = entries.size();
  EXPECT_FALSE(loadFileInParallel(entries, refused, 1).has_value());
  EXPECT_EQ(entries.size(), starterCount);
}

TEST_F(LoadWords, LineLimitIsExact) {
  const std::string fits(65534, 'q');  // with its CR: 65,535 bytes before the LF
  struct Case {
    std::string content;
    bool loads;
  };
  const std::string filler = [] {
    // Enough distinct short lines that the long one crosses a read boundary.
    std::string text;
    for (int i = 0; i < 40000; ++i) {
      text += static_cast<char>('a' + i % 26);
      text += static_cast<char>('a' + i / 26 % 26);
      text += static_cast<char>('a' + i / 676 % 26);
      text += "x\n";
    }
    return text;
  }();
  const Case cases[] = {
      {fits + "\r\n", true},
      {fits + "q\r\n", false},
      {std::string(65535, 'q') + "\n", true},
      {std::string(65536, 'q') + "\n", false},
      {std::string(65535, 'q'), true},
      {std::string(65536, 'q'), false},
      {"ok\n" + fits + "\r", true},
      {filler + fits + "\r\nafter\n", true},
      {filler + fits + "qq\nafter\n", false},
  };
  for (const Case& c : cases) {
    auto dictionary = loadWordSet(write(c.content));
    EXPECT_EQ(dictionary.ok(), c.loads) << c.content.size() << " bytes";
    if (!dictionary.ok()) {
      EXPECT_THAT(dictionary.error().message(), StartsWith("read custom dictionary: "));
      EXPECT_TRUE(dictionary.error().is(std::errc::value_too_large));
    }
  }
}

// The dictionary's text has a most size (4 GiB, for its 32-bit word starts),
// lowered here to just what the starter list and a small file need. Only
// the unique words count, also when repeats are still waiting to be merged.
TEST_F(LoadWords, RefusesWordsPastTheMostBytes) {
  std::size_t starterBytes = 0;
  for (const std::string& w : starterOnly()) starterBytes += w.size();
  // 40 new words of 10 bytes each, every one repeated right after itself,
  // in upper case, so that repeats are pending when the limit is reached.
  std::string content;
  for (int i = 0; i < 40; ++i) {
    std::string word = "qqqqqq" + std::string(1, static_cast<char>('a' + i % 26)) +
                       std::string(1, static_cast<char>('a' + i / 26)) + "zz";
    content += word + "\n";
    for (char& c : word) c = static_cast<char>(c - 'a' + 'A');
    content += word + "\n";
  }
  const std::string path = write(content);
  const std::size_t needed = starterBytes + 400;
  struct Case {
    std::size_t mostBytes;
    bool loads;
  };
  for (const Case& c :
       {Case{needed, true}, Case{needed + 1, true}, Case{needed - 1, false}, Case{starterBytes, false}}) {
    ErrorOr<Dictionary> loaded = loadWordSet(path, c.mostBytes);
    ASSERT_EQ(loaded.ok(), c.loads) << c.mostBytes << ": " << (loaded.ok() ? "" : loaded.error().message());
    if (c.loads) {
      EXPECT_EQ(loaded->size(), starterOnly().size() + 40);
      continue;
    }
    EXPECT_EQ(loaded.error().message(), "read custom dictionary: normalized words pass " + std::to_string(c.mostBytes) +
                                            " bytes, the most a dictionary holds");
    ASSERT_NE(loaded.error().cause(), nullptr);
    EXPECT_EQ(loaded.error().cause()->code(), std::errc::file_too_large);
  }
}

TEST_F(LoadWords, MissingFileOrDirectoryIsStarterListOnly) {
  std::ofstream(dir_ / "plain-file") << "word\n";
  for (const fs::path& path :
       {dir_ / "words.txt", dir_ / "no-such-dir" / "words.txt", dir_ / "plain-file" / "words.txt", fs::path()}) {
    auto dictionary = loadWordSet(path.string());
    ASSERT_TRUE(dictionary.ok()) << path << ": " << dictionary.error().message();
    EXPECT_THAT(words(*dictionary), ElementsAreArray(starterOnly()));
  }
}

TEST_F(LoadWords, DirectoryInPlaceOfTheFileFails) {
  fs::create_directory(dir_ / "words.txt");
  auto engine = NewEngine((dir_ / "words.txt").string());
  ASSERT_FALSE(engine.ok());
  EXPECT_THAT(engine.error().message(), StartsWith("read custom dictionary: "));
  EXPECT_TRUE(engine.error().is(std::errc::is_a_directory));
  ASSERT_NE(engine.error().cause(), nullptr);
}

TEST_F(LoadWords, UnreadableFileFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root can read any file";
  const std::string path = write("secret\n");
  fs::permissions(path, fs::perms::none);
  auto engine = NewEngine(path);
  ASSERT_FALSE(engine.ok());
  EXPECT_THAT(engine.error().message(), StartsWith("open custom dictionary: "));
  EXPECT_TRUE(engine.error().is(std::errc::permission_denied));
}

// Large sets are sorted by their first 8 bytes as numbers, then by the next
// 8 and the rest: words that share 8 or 16 bytes, that end right there or
// one byte later, and bytes past 0x7F must all come out in byte order.
TEST(WordSet, SortsLargeSetsByEveryByte) {
  std::mt19937 rng(19);
  const std::vector<std::string> stems = {"abcdefgh", "abcdefghijklmnop", "abcdefg", "zz",
                                          "\xC5\xBC\xC3\xB3\xC5\x82ty"};
  const std::vector<std::string> tails = {"", "a", "b", "\xC4\x85", "ab", "ba", "aaaaaaaaa", "z"};
  std::set<std::string> expected;
  WordSet set;
  for (int i = 0; i < 60000; ++i) {
    std::string word = stems[rng() % stems.size()];
    for (int n = static_cast<int>(rng() % 7); n > 0; --n) word += tails[rng() % tails.size()];
    if (word.size() < 2) continue;
    ASSERT_TRUE(set.addLine(word));
    expected.insert(word);
  }
  EXPECT_THAT(words(set.takeSorted()), ElementsAreArray(expected.begin(), expected.end()));
}

// A sorted list's words come in order, or in a few runs in order where
// normalizing moved some: such sets are merged run by run, more runs than
// that sorted. The words of each case are dealt in turn into `runs` sorted
// runs, one after the other, so that the runs interleave.
TEST(WordSet, SortsWordsThatComeInRuns) {
  struct Case {
    std::size_t words;
    std::size_t runs;
  };
  const Case cases[] = {{300, 1},   {300, 2},   {300, 9},   {20000, 1}, {20000, 2},
                        {20000, 3}, {20000, 7}, {20000, 8}, {20000, 9}, {20000, 400}};
  for (const Case& c : cases) {
    std::set<std::string> expected;
    std::mt19937 rng(static_cast<unsigned>(c.words + c.runs));
    while (expected.size() < c.words) {
      std::string word = "stem";
      for (int n = 2 + static_cast<int>(rng() % 10); n > 0; --n) word += static_cast<char>('a' + rng() % 26);
      expected.insert(std::move(word));
    }
    const std::vector<std::string> inOrder(expected.begin(), expected.end());
    WordSet set;
    for (std::size_t r = 0; r < c.runs; ++r) {
      for (std::size_t i = r; i < inOrder.size(); i += c.runs) ASSERT_TRUE(set.addLine(inOrder[i]));
    }
    EXPECT_EQ(words(set.takeSorted()), inOrder) << c.words << " words in " << c.runs << " runs";
  }
}

TEST(LoadWordsFromEmbedded, BuiltInListIsTheStarterList) {
  const std::vector<std::string> list = starterOnly();
  ASSERT_EQ(list.size(), 1563u);
  EXPECT_EQ(list.front(), "able");
  EXPECT_EQ(list.back(), "zoology");
  std::size_t perLength[10] = {};
  for (const std::string& word : list) {
    ASSERT_TRUE(word.size() >= 3 && word.size() <= 9) << word;
    ASSERT_TRUE(std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << word;
    ++perLength[word.size()];
  }
  EXPECT_THAT(std::vector<std::size_t>(perLength + 3, perLength + 10), ElementsAre(24, 219, 593, 507, 187, 32, 1));
  const auto raw = starterWords.open("starter_words.txt");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(std::count(raw->begin(), raw->end(), '\n'), 1562);
  EXPECT_EQ(std::count(raw->begin(), raw->end(), '\r'), 1562);
  EXPECT_NE(raw->back(), '\n');
}

const std::string kOverlongStarter(65536, 'a');
const FileSet::Entry kMissingEntries[] = {{"other.txt", "word"}};
const FileSet::Entry kOverlongEntries[] = {{"starter_words.txt", kOverlongStarter}};

TEST(LoadWordsFromEmbedded, ReportsOpenAndReadFailures) {
  WordSet entries;
  ErrorOr<void> missing = loadWordsFromEmbedded(entries, FileSet(kMissingEntries));
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), StartsWith("open starter dictionary: "));
  EXPECT_NE(missing.error().cause(), nullptr);

  ErrorOr<void> overlong = loadWordsFromEmbedded(entries, FileSet(kOverlongEntries));
  ASSERT_FALSE(overlong.ok());
  EXPECT_THAT(overlong.error().message(), StartsWith("read starter dictionary: "));
  EXPECT_TRUE(overlong.error().is(std::errc::value_too_large));
}

}  // namespace
}  // namespace lexavane::solver
