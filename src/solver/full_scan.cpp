#include "solver/full_scan.hpp"

#include "solver/candidates.hpp"
#include "solver/query.hpp"
#include "solver/search_kernels.hpp"

namespace lexavane::solver {

ErrorOr<std::vector<Result>> fullScan(const Dictionary& dictionary, std::string_view letters, std::int64_t minLength,
                                      std::int64_t limit) {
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
  const std::uint32_t* masks = dictionary.masks().data();
  const std::uint32_t* offsets = dictionary.offsets().data();
  const char* bytes = dictionary.bytes();
  // One pass to the end: no limit-th best to track for an early stop.
  search::Candidates candidates(query.limit(), search::Candidates::Stops::kNever);
  // Inlined by force at both calls below: a call per word costs half the
  // scan's time.
  auto consider = [&](std::size_t i) __attribute__((always_inline)) {
    if ((masks[i] & rejected) != 0) return;
    const std::uint32_t length = offsets[i + 1] - offsets[i];
    if (length < lo || length > hi) return;
    search::addIfBuilt(bytes + offsets[i], static_cast<std::uint32_t>(i), masks[i], length, available, candidates);
  };
  // The scan tests the masks 16 words at once; nearly every block holds no
  // word that passes and is skipped as a whole.
  const std::size_t n = dictionary.size();
  std::size_t i = 0;
  for (; i + search::kBlockWords <= n; i += search::kBlockWords) {
    if (search::blockHasMatch(masks + i, rejected)) [[unlikely]] {
      for (std::size_t j = i; j < i + search::kBlockWords; ++j) consider(j);
    }
  }
  for (; i < n; ++i) consider(i);
  return candidates.take(dictionary, query.limit());
}

}  // namespace lexavane::solver
