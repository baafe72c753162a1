#include "solver/full_scan.hpp"

#include "solver/candidates.hpp"
#include "solver/query.hpp"
#include "solver/search_kernels.hpp"

namespace lexavane::solver {

ErrorOr<std::vector<Result>> fullScan(const Dictionary& dictionary, std::string_view letters, std::int64_t minLength,
                                      std::int64_t limit) {
  return fullScan(dictionary, dictionary.masks(), letters, minLength, limit);
}

ErrorOr<std::vector<Result>> fullScan(const Dictionary& dictionary, std::span<const std::uint32_t> wordMasks,
                                      std::string_view letters, std::int64_t minLength, std::int64_t limit) {
  const search::Query query(letters, minLength, limit);
  if (query.error() != nullptr) return Error(query.error());
  if (query.empty()) return std::vector<Result>();
  const LetterCounts& available = query.available();
  const std::uint32_t lo = query.lo();
  const std::uint32_t hi = query.hi();

  // One pass over the whole dictionary. A word holding any letter the rack
  // lacks fails the mask test (a word with letters outside a-z always does
  // when the rack has none); then the length bounds; only then counting.
  const std::uint32_t rejected = ~available.mask;
  std::vector<std::uint32_t> computed;
  if (wordMasks.size() != dictionary.size()) {
    computed = dictionary.computeMasks();
    wordMasks = computed;
  }
  const std::uint32_t* masks = wordMasks.data();
  search::Candidates candidates(query.limit());
  // Words [first, last) of one block of masks, read from the start of the
  // dictionary's block there, each from the one before it, up to the last
  // whose mask passes. Inlined by force at both calls below: a call per
  // block costs a third of the scan's time.
  static_assert(search::kBlockWords % Dictionary::kStartEvery == 0);
  auto considerBlock = [&](std::size_t first, std::size_t last) __attribute__((always_inline)) {
    while (last > first && (masks[last - 1] & rejected) != 0) --last;
    Dictionary::Reader reader(dictionary, first);
    for (std::size_t i = first; i < last; ++i) {
      const std::string_view word = reader.next();
      const auto length = static_cast<std::uint32_t>(word.size());
      if ((masks[i] & rejected) == 0 && length >= lo && length <= hi) {
        search::addIfBuilt(word.data(), static_cast<std::uint32_t>(i), masks[i], length, available, candidates);
      }
    }
  };
  // The scan tests the masks 16 words at once; nearly every block holds no
  // word that passes and is skipped as a whole.
  const std::size_t n = dictionary.size();
  std::size_t i = 0;
  for (; i + search::kBlockWords <= n; i += search::kBlockWords) {
    if (search::blockMatches(masks + i, rejected) != 0) [[unlikely]]
      considerBlock(i, i + search::kBlockWords);
  }
  if (i < n) considerBlock(i, n);
  return candidates.take(dictionary, query.limit());
}

}  // namespace lexavane::solver
