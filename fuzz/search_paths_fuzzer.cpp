// The search paths on arbitrary dictionaries and racks: looking up the
// rack's sub-multisets, scanning by length and the planner must answer
// exactly what the full scan answers, errors included, and the full scan
// what the tests' plain model answers (literal_solver.hpp, which shares no
// search code with the engine).
//
// Input: one byte of options, then lines. The options' low nibble is the
// minimum length (minus 1, so that 1 is tried too), bits 4-6 the limit (0 to
// 7, then 20 for 7), and bit 7 searches the built-in starter list instead of
// the input's own words. The last line is the rack; the lines before it are
// the dictionary, normalized.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "solver/engine.hpp"
#include "solver/full_scan.hpp"
#include "solver/literal_solver.hpp"
#include "solver/normalize.hpp"

namespace {

using lexavane::solver::Dictionary;
using lexavane::solver::Engine;
using lexavane::solver::SearchPath;

// `words` are the engine's, and `kept` a dictionary of them that keeps its
// letter masks (the engine takes its own out), so that the full scan is
// checked both with the masks and computing them.
void checkPaths(const Engine& engine, const Dictionary& kept, const std::vector<std::string>& words,
                std::string_view rack, std::int64_t minLength, std::int64_t limit) {
  const auto expected = lexavane::solver::fullScan(kept, rack, minLength, limit);
  const auto computed = lexavane::solver::fullScan(engine.dictionary, rack, minLength, limit);
  FUZZ_CHECK(computed.ok() == expected.ok());
  if (expected.ok()) FUZZ_CHECK(*computed == *expected);
  const lexavane::literal::Matches plain = lexavane::literal::findMatches(words, rack, minLength, limit);
  FUZZ_CHECK(expected.ok() == plain.error.empty());
  if (expected.ok()) {
    FUZZ_CHECK(*expected == plain.results);
  } else {
    FUZZ_CHECK(expected.error().message() == plain.error);
  }
  for (SearchPath path :
       {SearchPath::kSubMultisets, SearchPath::kLengthScan, SearchPath::kPlanned, SearchPath::kFullScan}) {
    const auto actual = engine.findMatchesBy(path, rack, minLength, limit);
    FUZZ_CHECK(actual.ok() == expected.ok());
    if (!expected.ok()) {
      FUZZ_CHECK(actual.error().message() == expected.error().message());
    } else {
      FUZZ_CHECK(*actual == *expected);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::int64_t minLength = (options & 0x0F) + 1;
  const std::int64_t limit = ((options >> 4) & 0x07) == 7 ? 20 : (options >> 4) & 0x07;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> words;
  std::size_t lf;
  while ((lf = rest.find('\n')) != std::string_view::npos) {
    std::string word = lexavane::solver::normalizeWord(rest.substr(0, lf));
    if (word.size() >= 2) words.push_back(std::move(word));
    rest.remove_prefix(lf + 1);
  }
  if ((options & 0x80) != 0) {
    static const Engine starter = std::move(lexavane::solver::NewEngine("")).value();
    static const std::vector<std::string> starterWords(starter.dictionary.begin(), starter.dictionary.end());
    static const Dictionary kept = Dictionary::fromWords(starterWords);
    checkPaths(starter, kept, starterWords, rest, minLength, limit);
  } else {
    const Dictionary kept = Dictionary::fromWords(words);
    const Engine engine{Dictionary(kept)};
    const std::vector<std::string> unique(kept.begin(), kept.end());
    checkPaths(engine, kept, unique, rest, minLength, limit);
  }
  return 0;
}
