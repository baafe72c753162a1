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
  const index::BucketRange range = t.bucketsWithin(query.lo(), query.hi());
  // Words [p, end) of bucket b, 16 masks at a time.
  const auto scan = [&](std::size_t p, std::size_t end, std::uint32_t length) {
    for (; p + search::kBlockWords <= end; p += search::kBlockWords) {
      if (search::blockHasMatch(t.masks.data() + p, rejected)) [[unlikely]] {
        for (std::size_t q = p; q < p + search::kBlockWords; ++q) {
          search::considerWord(dictionary, t.order[q], t.masks[q], length, available, rejected, out);
        }
      }
    }
    for (; p < end; ++p) search::considerWord(dictionary, t.order[p], t.masks[p], length, available, rejected, out);
  };
  for (std::size_t b = range.first; b < range.last; ++b) {
    const index::Bucket& bucket = t.buckets[b];
    const std::uint32_t length = bucket.length;
    // Every later bucket is shorter, and its bound is lower still.
    if (!out.canEnter(query.bestScore(length), length)) break;
    scan(bucket.start, bucket.azStart, length);
    // Runs of one letters' score, the highest first: once a run's words
    // cannot enter, no later run's can.
    const std::uint32_t lastRun = t.buckets[b + 1].firstRun;
    for (std::uint32_t r = bucket.firstRun; r < lastRun; ++r) {
      if (!out.canEnter(score(t.runs[r].letters, length), length)) break;
      scan(t.runs[r].start, r + 1 < lastRun ? t.runs[r + 1].start : t.buckets[b + 1].start, length);
    }
  }
}

}  // namespace lexavane::solver
