// Searching by length: every word, in buckets of equal byte length from the
// longest down, scanned bucket by bucket until no shorter bucket can enter.

#include <algorithm>
#include <array>

#include "solver/candidates.hpp"
#include "solver/index_layout.hpp"
#include "solver/query.hpp"
#include "solver/search_index.hpp"
#include "solver/search_kernels.hpp"

namespace lexavane::solver {
namespace {

// Runs of one letters' score shorter than this are scanned together with
// the runs after them.
constexpr std::uint32_t kJoinedRunWords = 4 * search::kBlockWords;

// Tests the words of order[p, last) against the rack. The words that pass
// the mask test lie anywhere in the text: all of them are asked for before
// the first is read, so that their misses overlap. Inlined by force: it is
// the scan's inner loop.
[[gnu::always_inline]] inline void considerBlock(const Dictionary& dictionary, const SearchIndex::Tables& t,
                                                 std::size_t p, std::size_t last, std::uint32_t length,
                                                 const LetterCounts& available, std::uint32_t rejected,
                                                 Dictionary::WordBuffer& buffer, search::Candidates& out) {
  for (std::size_t q = p; q < last; ++q) {
    if ((t.masks[q] & rejected) == 0) dictionary.prefetch(t.order[q]);
  }
  for (std::size_t q = p; q < last; ++q) {
    search::considerWord(dictionary, t.order[q], t.masks[q], length, available, rejected, buffer, out);
  }
}

}  // namespace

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
  Dictionary::WordBuffer buffer(dictionary);
  // Words [p, end) of one length, 16 masks at a time. A last block, and a
  // run shorter than one, is tested whole too: the masks past `end` (those
  // of the next words, or the padding after the last) can only make a
  // block look worth reading, never add a word.
  const auto scan = [&](std::size_t p, std::size_t end, std::uint32_t length) {
    for (; p < end; p += search::kBlockWords) {
      if (search::blockHasMatch(t.masks.data() + p, rejected)) [[unlikely]] {
        considerBlock(dictionary, t, p, std::min(end, p + search::kBlockWords), length, available, rejected, buffer,
                      out);
      }
    }
  };
  for (std::size_t b = range.first; b < range.last; ++b) {
    const index::Bucket& bucket = t.buckets[b];
    const std::uint32_t length = bucket.length;
    // Every later bucket is shorter, and its bound is lower still.
    if (!out.canEnter(query.bestScore(length), length)) break;
    scan(bucket.start, bucket.azStart, length);
    // Runs of one letters' score, the highest first: once a run's words
    // cannot enter, no later run's can. Short runs are scanned together
    // with the runs after them, up to kJoinedRunWords words: the words of
    // a later run that could not enter only add candidates that rank
    // below the best `limit`, and a test per short run costs more than
    // reading them.
    const std::uint32_t lastRun = t.buckets[b + 1].firstRun;
    const auto runEnd = [&](std::uint32_t r) { return r < lastRun ? t.runs[r].start : t.buckets[b + 1].start; };
    for (std::uint32_t r = bucket.firstRun; r < lastRun;) {
      if (!out.canEnter(score(t.runs[r].letters, length), length)) break;
      const std::uint32_t start = t.runs[r].start;
      std::uint32_t next = r + 1;
      while (next < lastRun && runEnd(next) - start < kJoinedRunWords) ++next;
      scan(start, runEnd(next), length);
      r = next;
    }
  }
}

void SearchIndex::findByFullScan(const Dictionary& dictionary, const search::Query& query,
                                  search::Candidates& out) const {
  const Tables& t = *tables_;
  const LetterCounts& available = query.available();
  const std::uint32_t rejected = ~available.mask;
  Dictionary::WordBuffer buffer(dictionary);
  // Most words whose mask passes also pass the count test, and in the
  // index's order their text lies anywhere: each one's text is asked for
  // as its mask passes, and it is read and tested kAhead passing words
  // later.
  constexpr std::size_t kAhead = 16;
  struct Pending {
    std::uint32_t at;
    std::uint32_t mask;
  };
  std::array<Pending, kAhead> pending{};
  std::size_t passed = 0;
  const index::BucketRange range = t.bucketsWithin(query.lo(), query.hi());
  for (std::size_t b = range.first; b < range.last; ++b) {
    const std::uint32_t length = t.buckets[b].length;
    const std::size_t end = t.buckets[b + 1].start;
    for (std::size_t p = t.buckets[b].start; p < end; p += search::kBlockWords) {
      if (!search::blockHasMatch(t.masks.data() + p, rejected)) [[likely]]
        continue;
      for (std::size_t q = p; q < std::min(end, p + search::kBlockWords); ++q) {
        const std::uint32_t mask = t.masks[q];
        if ((mask & rejected) != 0) continue;
        const std::uint32_t at = t.order[q];
        dictionary.prefetch(at);
        Pending& slot = pending[passed++ % kAhead];
        if (passed > kAhead) {
          search::addIfBuilt(dictionary.read(slot.at, buffer).data(), slot.at, slot.mask, length, available, out);
        }
        slot = {at, mask};
      }
    }
    // The bucket's last words, before the next bucket's length.
    for (std::size_t k = passed > kAhead ? passed - kAhead : 0; k < passed; ++k) {
      const Pending& slot = pending[k % kAhead];
      search::addIfBuilt(dictionary.read(slot.at, buffer).data(), slot.at, slot.mask, length, available, out);
    }
    passed = 0;
  }
}

}  // namespace lexavane::solver
