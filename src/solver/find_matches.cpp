#include "solver/find_matches.hpp"

#include <algorithm>
#include <cstring>

#include "solver/engine.hpp"
#include "solver/normalize.hpp"
#include "support/utf8.hpp"

namespace lexavane::solver {
namespace {

// One match before ranking: the word is found again through its index, and
// since the dictionary is sorted and unique, index order is byte order.
struct Candidate {
  std::int64_t score;
  std::uint32_t length;
  std::uint32_t index;
};

bool ranksBefore(const Candidate& left, const Candidate& right) noexcept {
  if (left.score != right.score) return left.score > right.score;
  if (left.length != right.length) return left.length > right.length;
  return left.index < right.index;
}

// canBuild for a word made only of a-z.
bool canBuildAz(const char* word, std::size_t length, const LetterCounts& available) noexcept {
  std::array<std::uint32_t, 26> left = available.az;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t& count = left[static_cast<unsigned char>(word[i]) - 'a'];
    if (count == 0) return false;
    --count;
  }
  return true;
}

std::int64_t azScore(const char* word, std::size_t length) noexcept {
  std::int64_t base = 0;
  for (std::size_t i = 0; i < length; ++i) base += letterScores[static_cast<unsigned char>(word[i]) - 'a'];
  const auto n = static_cast<std::int64_t>(length);
  return base + n * n;
}

// Whether any of the 16 pre-filter masks at `filters` shares no bit with
// `reject`. The vector extensions compile to SIMD wherever the target has it
// (SSE2 on every x86-64) and to plain code elsewhere.
constexpr std::size_t kBlockWords = 16;
using Lanes = std::uint16_t __attribute__((vector_size(16)));
using UnalignedLanes = std::uint16_t __attribute__((vector_size(16), aligned(2), may_alias));

inline bool blockHasCandidate(const std::uint16_t* filters, Lanes reject) noexcept {
  const auto* lanes = reinterpret_cast<const UnalignedLanes*>(filters);
  const auto passes = ((lanes[0] & reject) == 0) | ((lanes[1] & reject) == 0);
  using Halves = std::uint64_t __attribute__((vector_size(16)));
  const auto halves = reinterpret_cast<Halves>(passes);
  return (halves[0] | halves[1]) != 0;
}

}  // namespace

std::uint32_t LetterCounts::count(char32_t codePoint) const noexcept {
  if (codePoint >= U'a' && codePoint <= U'z') return az[codePoint - U'a'];
  for (const auto& [cp, n] : others) {
    if (cp == codePoint) return n;
  }
  return 0;
}

LetterCounts letterCounts(std::string_view text) {
  LetterCounts counts;
  utf8::forEachCodePoint(text, [&](char32_t cp) {
    if (cp >= U'a' && cp <= U'z') {
      ++counts.az[cp - U'a'];
      counts.mask |= std::uint32_t{1} << (cp - U'a');
      return;
    }
    counts.mask |= Dictionary::kOtherLettersBit;
    for (auto& [known, n] : counts.others) {
      if (known == cp) {
        ++n;
        return;
      }
    }
    counts.others.emplace_back(cp, 1);
  });
  return counts;
}

bool canBuild(std::string_view word, const LetterCounts& available) {
  std::array<std::uint32_t, 26> usedAz{};
  std::vector<std::pair<char32_t, std::uint32_t>> usedOthers;
  while (!word.empty()) {
    const utf8::Decoded d = utf8::decode(word);
    word.remove_prefix(d.width);
    const char32_t cp = d.codePoint;
    std::uint32_t used;
    if (cp >= U'a' && cp <= U'z') {
      used = ++usedAz[cp - U'a'];
    } else {
      auto it =
          std::find_if(usedOthers.begin(), usedOthers.end(), [cp](const auto& entry) { return entry.first == cp; });
      if (it == usedOthers.end()) it = usedOthers.insert(usedOthers.end(), {cp, 0});
      used = ++it->second;
    }
    if (used > available.count(cp)) return false;  // over-used: the rest need not be read
  }
  return true;
}

std::int64_t wordScore(std::string_view word) {
  std::int64_t base = 0;
  utf8::forEachCodePoint(word, [&](char32_t cp) { base += letterScore(cp); });
  const auto n = static_cast<std::int64_t>(word.size());
  return base + n * n;
}

ErrorOr<std::vector<Result>> Engine::FindMatches(std::string_view letters, std::int64_t minLength,
                                                 std::int64_t limit) const {
  // A rack of ordinary length normalizes on the stack: a search allocates
  // only the results it returns.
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
      if (!canBuildAz(word, length, available)) return;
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
  const Lanes reject = {filterRejected, filterRejected, filterRejected, filterRejected,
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
