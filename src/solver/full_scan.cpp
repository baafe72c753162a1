#include "solver/full_scan.hpp"

#include <algorithm>
#include <cstring>

#include "solver/normalize.hpp"
#include "solver/search_kernels.hpp"

namespace lexavane::solver {

using search::azScore;
using search::blockHasCandidate;
using search::canBuildAz;
using search::Candidate;
using search::kBlockWords;
using search::ranksBefore;

ErrorOr<std::vector<Result>> fullScan(const Dictionary& dictionary, std::string_view letters, std::int64_t minLength,
                                      std::int64_t limit) {
  // A rack of ordinary length normalizes on the stack: beside the results
  // it returns, a search allocates only when its thread's candidate buffer
  // must grow.
  constexpr std::size_t kStackLetters = 64;
  char stackLetters[maxNormalizedBytes(kStackLetters)];
  std::string longLetters;
  std::string_view cleanedLetters;
  if (letters.size() <= kStackLetters) {
    cleanedLetters = std::string_view(stackLetters, normalizeInto(letters, stackLetters));
  } else {
    longLetters = normalizeWord(letters);
    cleanedLetters = longLetters;
  }
  if (cleanedLetters.size() < 2) return Error("enter at least 2 letters");
  if (minLength < 2) return Error("minimum length must be at least 2");
  if (limit < 1) limit = 1;

  std::vector<Result> results;
  const auto maxLength = static_cast<std::int64_t>(cleanedLetters.size());
  if (minLength > maxLength) return results;
  const auto lo = static_cast<std::uint32_t>(minLength);
  const auto hi = static_cast<std::uint32_t>(std::min<std::int64_t>(maxLength, UINT32_MAX));
  const LetterCounts available = letterCounts(cleanedLetters);

  // One pass over the whole dictionary. A word holding any letter the rack
  // lacks fails the mask test (a word with letters outside a-z always does
  // when the rack has none); then the length bounds; only then counting.
  const std::uint32_t rejected = ~available.mask;
  const std::uint32_t* masks = dictionary.masks().data();
  const std::uint16_t* filters = dictionary.filters().data();
  const std::uint32_t* offsets = dictionary.offsets().data();
  const char* bytes = dictionary.bytes();
  const std::size_t n = dictionary.size();
  // Each thread keeps its candidate buffer from one search to the next; a
  // search that needed an unusually large one gives it back afterwards.
  constexpr std::size_t kKeptCandidates = 4096;
  thread_local std::vector<Candidate> candidates;
  candidates.clear();
  struct Release {
    ~Release() {
      if (candidates.capacity() > kKeptCandidates) std::vector<Candidate>().swap(candidates);
    }
  } release;
  auto consider = [&](std::size_t i) {
    const std::uint32_t mask = masks[i];
    if ((mask & rejected) != 0) return;
    const std::uint32_t length = offsets[i + 1] - offsets[i];
    if (length < lo || length > hi) return;
    const char* word = bytes + offsets[i];
    std::int64_t score;
    if ((mask & Dictionary::kOtherLettersBit) == 0) {
      if (!canBuildAz(word, length, available.az)) return;
      score = azScore(word, length);
    } else {
      const std::string_view view(word, length);
      if (!canBuild(view, available)) return;
      score = wordScore(view);
    }
    candidates.push_back({score, length, static_cast<std::uint32_t>(i)});
  };
  // The scan reads only the 16-bit pre-filter masks, 16 words at once;
  // nearly every block holds no word that passes them and is skipped as a
  // whole. The exact masks of the rest then decide.
  const auto filterRejected = static_cast<std::uint16_t>(~Dictionary::foldMask(available.mask));
  const search::Lanes reject = {filterRejected, filterRejected, filterRejected, filterRejected,
                                filterRejected, filterRejected, filterRejected, filterRejected};
  std::size_t i = 0;
  for (; i + kBlockWords <= n; i += kBlockWords) {
    if (blockHasCandidate(filters + i, reject)) [[unlikely]] {
      for (std::size_t j = i; j < i + kBlockWords; ++j) consider(j);
    }
  }
  for (; i < n; ++i) consider(i);

  // Ranking is a total order, so ranking only the best `limit` gives the same
  // list as sorting every match and cutting.
  const std::size_t keep =
      std::min(candidates.size(),
               static_cast<std::size_t>(std::min<std::int64_t>(limit, static_cast<std::int64_t>(SIZE_MAX >> 1))));
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end(),
                    ranksBefore);
  results.reserve(keep);
  for (std::size_t k = 0; k < keep; ++k) {
    const Candidate& c = candidates[k];
    results.push_back(Result{std::string(dictionary[c.index]), c.score, c.length});
  }
  return results;
}

}  // namespace lexavane::solver
