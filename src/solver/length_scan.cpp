// Searching by length: every word, in buckets of equal byte length from the
// longest down, scanned bucket by bucket until no shorter bucket can enter.

#include <algorithm>

#include "solver/candidates.hpp"
#include "solver/index_layout.hpp"
#include "solver/query.hpp"
#include "solver/search_index.hpp"
#include "solver/search_kernels.hpp"

namespace lexavane::solver {

index::BucketRange SearchIndex::Tables::bucketsWithin(std::uint32_t lo, std::uint32_t hi) const noexcept {
  const auto words = buckets.begin();
  const auto end = buckets.end() - 1;  // the end marker
  const auto first = std::partition_point(words, end, [hi](const index::Bucket& b) { return b.length > hi; });
  const auto last = std::partition_point(first, end, [lo](const index::Bucket& b) { return b.length >= lo; });
  return {static_cast<std::size_t>(first - words), static_cast<std::size_t>(last - words)};
}

void SearchIndex::findByLength(const Dictionary& dictionary, const search::Query& query,
                               search::Candidates& out) const {
  const Tables& t = *tables_;
  const LetterCounts& available = query.available();
  const std::uint32_t rejected = ~available.mask;
  const search::Lanes reject = search::rejectLanes(available.mask);
  const index::BucketRange range = t.bucketsWithin(query.lo(), query.hi());
  for (std::size_t b = range.first; b < range.last; ++b) {
    const std::uint32_t length = t.buckets[b].length;
    // Every later bucket is shorter, and its bound is lower still.
    if (!out.canEnter(query.bestScore(length), length)) break;
    const std::size_t end = t.buckets[b + 1].start;
    std::size_t p = t.buckets[b].start;
    for (; p + search::kBlockWords <= end; p += search::kBlockWords) {
      if (search::blockHasCandidate(t.filters.data() + p, reject)) [[unlikely]] {
        for (std::size_t q = p; q < p + search::kBlockWords; ++q) {
          search::considerWord(dictionary, t.order[q], t.masks[q], length, available, rejected, out);
        }
      }
    }
    for (; p < end; ++p) search::considerWord(dictionary, t.order[p], t.masks[p], length, available, rejected, out);
  }
}

}  // namespace lexavane::solver
