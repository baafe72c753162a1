// The dictionary's front-coded text: every way of reading a word gives the
// word back, and the loader's filler, writing runs that start anywhere in a
// block, codes exactly what the one-thread builder codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "solver/dictionary.hpp"

namespace lexavane::solver {
namespace {

std::vector<std::string> sorted(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

struct Case {
  const char* name;
  std::vector<std::string> words;
};

std::vector<Case> cases() {
  const std::string longStem(300, 'k');
  std::vector<std::string> stems;  // one stem, many endings: long shared runs across block edges
  stems.reserve(40);
  for (int i = 0; i < 40; ++i)
    stems.push_back("pre" + std::string(static_cast<std::size_t>(i % 7), 'x') + "fix" +
                    static_cast<char>('a' + i % 26) + std::to_string(i));
  std::vector<std::string> longWords;  // past the one-byte lengths and the one-byte shared counts
  longWords.reserve(24);
  for (int i = 0; i < 20; ++i) longWords.push_back(longStem + std::to_string(i) + (i % 3 == 0 ? longStem : ""));
  longWords.emplace_back("ab");
  longWords.emplace_back(254, 'z');
  longWords.emplace_back(255, 'z');
  longWords.emplace_back(256, 'z');
  std::vector<std::string> prefixes;  // each word the beginning of the next
  prefixes.reserve(40);
  for (std::size_t n = 2; n < 40; ++n) prefixes.emplace_back(n, 'a');
  return {
      {"one word", {"solo"}},
      {"a block and one", sorted({"eat", "tea", "ate", "eta", "tae", "teas", "seat", "east", "sate", "etas", "aa", "ab",
                                  "ac", "ad", "ae", "af", "ag"})},
      {"stems across blocks", sorted(stems)},
      {"long words", sorted(longWords)},
      {"prefixes", sorted(prefixes)},
      {"letters outside a-z", sorted({"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9s", "\xC5\xBC\xC3\xB3\xC5\x82w",
                                      "\xC5\xBC\xC3\xB3\xC5\x82wie", "zolw", "zz"})},
  };
}

TEST(Dictionary, ReadsBackEveryWordEachWay) {
  for (const Case& c : cases()) {
    std::vector<std::string_view> views(c.words.begin(), c.words.end());
    const Dictionary d = Dictionary::fromSorted(views);
    ASSERT_EQ(d.size(), c.words.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(d.begin(), d.end()), c.words) << c.name;
    std::size_t longest = 0;
    for (const std::string& word : c.words) longest = std::max(longest, word.size());
    EXPECT_EQ(d.longest(), longest) << c.name;
    Dictionary::WordBuffer buffer(d);
    for (std::size_t i = 0; i < d.size(); ++i) {
      EXPECT_EQ(d.read(i, buffer), c.words[i]) << c.name << " word " << i;
      EXPECT_EQ(d.lengthOf(i), c.words[i].size()) << c.name << " word " << i;
      EXPECT_EQ(d.mask(i), letterMask(c.words[i])) << c.name << " word " << i;
      // A reader from any word on reads the rest in order.
      Dictionary::Reader reader(d, i);
      for (std::size_t j = i; j < d.size(); ++j) ASSERT_EQ(reader.next(), c.words[j]) << c.name << " from " << i;
    }
  }
}

TEST(Dictionary, FillerInRunsCodesWhatTheBuilderCodes) {
  for (const Case& c : cases()) {
    std::vector<std::string_view> views(c.words.begin(), c.words.end());
    const Dictionary built = Dictionary::fromSorted(views);
    const std::size_t n = c.words.size();
    // Runs cut at block edges, inside blocks, one word long, and empty.
    const std::vector<std::vector<std::size_t>> cuts = {
        {0}, {0, n / 2}, {0, 1, 2, 3}, {0, 0, n}, {0, 15, 16, 17, 31, 33}, {0, 5, 5, 21}};
    for (const std::vector<std::size_t>& cut : cuts) {
      std::vector<std::size_t> firsts = cut;
      for (std::size_t& first : firsts) first = std::min(first, n);
      Dictionary::Filler filler(n, firsts);
      // The runs are written last first, as threads may.
      for (std::size_t r = firsts.size(); r-- > 0;) {
        const std::size_t last = r + 1 < firsts.size() ? firsts[r + 1] : n;
        for (std::size_t i = firsts[r]; i < last; ++i) {
          filler.put(r, i, c.words[i], c.words[i - i % Dictionary::kStartEvery]);
        }
      }
      const Dictionary filled = std::move(filler).finish(2);
      EXPECT_TRUE(filled == built) << c.name << ", runs from " << testing::PrintToString(firsts);
      EXPECT_EQ(std::vector<std::string>(filled.begin(), filled.end()), c.words) << c.name;
      EXPECT_TRUE(std::ranges::equal(filled.masks(), built.masks())) << c.name;
      EXPECT_EQ(filled.longest(), built.longest()) << c.name;
    }
  }
}

}  // namespace
}  // namespace lexavane::solver
