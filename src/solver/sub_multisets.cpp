// Searching by sub-multiset: the rack's sub-multisets of letters a-z are
// enumerated, ordered by size and score, and looked up in the slot table
// (index_layout.hpp) the largest first, until no smaller one can enter.

#include <algorithm>
#include <array>
#include <vector>

#include "solver/candidates.hpp"
#include "solver/index_layout.hpp"
#include "solver/query.hpp"
#include "solver/scoring.hpp"
#include "solver/search_index.hpp"
#include "solver/search_kernels.hpp"

namespace lexavane::solver {
namespace {

// One sub-multiset of the rack's letters a-z: its hash, the sum of its
// letter scores and its size.
struct SubMultiset {
  std::uint64_t hash;
  std::int64_t base;
  std::uint32_t size;
};

thread_local std::vector<SubMultiset> threadSubMultisets;
thread_local std::vector<SubMultiset> threadOrdered;
thread_local std::vector<std::uint64_t> threadMixed;
constexpr std::size_t kKeptSubMultisets = std::size_t{1} << 14;

// Gives back an unusually large enumeration buffer after a search.
struct ReleaseSubMultisets {
  ReleaseSubMultisets() = default;
  ReleaseSubMultisets(const ReleaseSubMultisets&) = delete;
  ReleaseSubMultisets& operator=(const ReleaseSubMultisets&) = delete;
  ~ReleaseSubMultisets() {
    if (threadSubMultisets.capacity() > kKeptSubMultisets) std::vector<SubMultiset>().swap(threadSubMultisets);
    if (threadOrdered.capacity() > kKeptSubMultisets) std::vector<SubMultiset>().swap(threadOrdered);
    if (threadMixed.capacity() > kKeptSubMultisets) std::vector<std::uint64_t>().swap(threadMixed);
  }
};

// A buffer at least `size` long, which only grows from one search to the
// next, so that it is not cleared each time.
template <typename T>
T* atLeast(std::vector<T>& buffer, std::size_t size) {
  if (buffer.size() < size) buffer.resize(size);
  return buffer.data();
}

// A table with an entry for each sub-multiset size from 0 to `most`, and
// one more.
class PerSize {
 public:
  explicit PerSize(std::size_t most) {
    if (most + 2 > fixed_.size()) {
      grown_.assign(most + 2, 0);
      entries_ = grown_.data();
    }
  }
  PerSize(const PerSize&) = delete;
  PerSize& operator=(const PerSize&) = delete;
  ~PerSize() = default;
  std::size_t& operator[](std::size_t k) noexcept { return entries_[k]; }

 private:
  std::array<std::size_t, index::kStackRackLetters + 2> fixed_{};
  std::vector<std::size_t> grown_;
  std::size_t* entries_ = fixed_.data();
};

// The rack's sub-multisets of up to `most` letters a-z, by size, the
// largest first: those of `size` letters are entries [starts[most - size],
// starts[most - size + 1]), in the order they were made.
class Enumeration {
 public:
  Enumeration(const search::Query& query, const LetterKeys& keys, std::uint32_t most, PerSize& starts) {
    const LetterCounts& available = query.available();
    // Each size's count, exact: one that fits in 64 bits comes out right
    // even if another one wraps around.
    PerSize bySize(most);
    bySize[0] = 1;
    std::size_t reach = 0;
    for (const std::uint32_t count : available.az) {
      if (count != 0) reach = index::countWithLetter(bySize, reach, count, most);
    }
    // The smaller sizes are made first and end last.
    PerSize ends(most);
    starts[0] = 0;
    for (std::size_t k = 0; k <= most; ++k) {
      ends[k] = starts[k];
      starts[k + 1] = starts[k] + bySize[most - k];
    }
    out_ = atLeast(threadSubMultisets, starts[most + 1]);
    out_[ends[most]++] = {0, 0, 0};
    // Each letter extends what the letters before it made, the larger
    // sizes first, so that nothing it made is extended by it again.
    reach = 0;
    for (std::size_t c = 0; c < available.az.size(); ++c) {
      const std::uint32_t count = available.az[c];
      if (count == 0) continue;
      for (std::size_t size = reach + 1; size-- > 0;) {
        const std::size_t copies = std::min<std::size_t>(count, most - size);
        for (std::size_t e = starts[most - size]; e < ends[most - size]; ++e) {
          SubMultiset next = out_[e];
          for (std::size_t j = 1; j <= copies; ++j) {
            next.hash += keys[c];
            next.base += letterScores[c];
            ++next.size;
            out_[ends[most - size - j]++] = next;
          }
        }
      }
      reach = std::min<std::size_t>(reach + count, most);
    }
  }

  const SubMultiset* entries() const noexcept { return out_; }

 private:
  SubMultiset* out_ = nullptr;
};

// Puts `n` sub-multisets of one size from `from` into `to`, the best letters
// first, so that the limit-th best rises early and the weaker sub-multisets
// after it need no lookup. Letter scores are small, so a counting sort on
// the letters' score does it; a few are sorted by insertion.
void orderByScore(const SubMultiset* from, SubMultiset* to, std::size_t n) {
  constexpr std::size_t kByInsertion = 8;
  constexpr std::size_t kMostScoreKeys = 1024;
  if (n <= kByInsertion) {
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t j = i;
      for (; j > 0 && to[j - 1].base < from[i].base; --j) to[j] = to[j - 1];
      to[j] = from[i];
    }
    return;
  }
  std::int64_t top = from[0].base;
  std::int64_t low = from[0].base;
  for (std::size_t i = 1; i < n; ++i) {
    top = std::max(top, from[i].base);
    low = std::min(low, from[i].base);
  }
  const auto span = static_cast<std::size_t>(top - low) + 1;
  if (span > kMostScoreKeys) {
    std::copy(from, from + n, to);
    std::sort(to, to + n, [](const SubMultiset& a, const SubMultiset& b) { return a.base > b.base; });
    return;
  }
  // Only the first span + 1 keys are used, and only they are cleared.
  std::array<std::uint32_t, kMostScoreKeys + 1> keyEnd;
  std::fill_n(keyEnd.begin(), span + 1, 0);
  for (std::size_t i = 0; i < n; ++i) ++keyEnd[static_cast<std::size_t>(top - from[i].base) + 1];
  for (std::size_t k = 1; k <= span; ++k) keyEnd[k] += keyEnd[k - 1];
  // keyEnd[k] moves from the start to the end of key k's entries.
  for (std::size_t i = 0; i < n; ++i) to[keyEnd[static_cast<std::size_t>(top - from[i].base)]++] = from[i];
}

// The lookups of the sub-multisets, one size at a time, the largest first.
// A size's sub-multisets are ordered, and their hashes mixed, only when the
// lookups are about to reach them: most searches stop sizes before the
// smallest.
class Lookups {
 public:
  Lookups(const SearchIndex::Tables& t, const SubMultiset* enumerated, PerSize& starts, std::size_t sizes,
          search::Candidates& out)
      : t_(t),
        slots_(t.slots.data()),
        slotCount_(t.slots.size()),
        enumerated_(enumerated),
        starts_(starts),
        total_(starts[sizes]),
        ordered_(atLeast(threadOrdered, total_)),
        mixed_(atLeast(threadMixed, total_)),
        out_(out) {
    // Each slot is fetched a fixed distance ahead of its lookup, in the
    // order the lookups come, so that a steady number of cache misses
    // overlap.
    for (std::size_t e = 0; e < std::min(kAhead, total_); ++e) fetch(e);
  }

  // Looks up entries [first, last), the sub-multisets of `size` letters,
  // until one can no longer enter the results.
  void lookUpSize(std::uint32_t size, std::size_t first, std::size_t last) {
    if (last > first) orderThrough(last - 1);
    // A batch of sub-multisets goes through the index one step at a time:
    // the slots, then where the groups' words start, each fetched for the whole
    // batch before any is read, so that the cache misses of a step overlap.
    for (std::size_t e = first; e < last; e += kBatch) {
      const std::size_t batch = std::min(kBatch, last - e);
      found_ = 0;
      bool open = true;
      for (std::size_t k = e; k < e + batch && open; ++k) {
        // When one cannot enter, no later one of this size can.
        open = out_.canEnter(score(ordered_[k].base, size), size);
        if (open) walk(k);
      }
      for (std::size_t k = 0; k < found_; ++k) addGroup(matches_[k]);
      if (!open) return;
    }
  }

 private:
  static constexpr std::size_t kAhead = 12;
  static constexpr std::size_t kBatch = 16;

  // A candidate group of a sub-multiset, followed through the index.
  struct Match {
    const SubMultiset* of;
    index::Slot slot;
  };

  // Orders the sizes up to the one of entry e, each the best letters first,
  // and mixes their hashes.
  void orderThrough(std::size_t e) {
    while (orderedEnd_ <= e) {
      const std::size_t first = starts_[orderedSizes_];
      const std::size_t last = starts_[++orderedSizes_];
      orderByScore(enumerated_ + first, ordered_ + first, last - first);
      for (std::size_t k = first; k < last; ++k) mixed_[k] = index::mix(ordered_[k].hash);
      orderedEnd_ = last;
    }
  }

  void fetch(std::size_t e) {
    orderThrough(e);
    __builtin_prefetch(slots_ + index::slotOf(mixed_[e], slotCount_));
  }

  // Walks the slots from sub-multiset k's and keeps every group of its tag.
  void walk(std::size_t k) {
    if (k + kAhead < total_) fetch(k + kAhead);
    const std::uint64_t tag = index::tagOf(mixed_[k]);
    for (std::size_t at = index::slotOf(mixed_[k], slotCount_); slots_[at] != 0; at = index::nextSlot(at, slotCount_)) {
      if (index::slotTag(slots_[at]) != tag) continue;
      const Match m{&ordered_[k], slots_[at]};
      if (found_ == matches_.size()) {
        // More tag matches than the batch has room for: rare enough to
        // follow this one at once.
        addGroup(m);
        continue;
      }
      matches_[found_++] = m;
      if (!index::slotHoldsOneWord(m.slot)) __builtin_prefetch(&t_.order[index::slotPlace(m.slot)]);
    }
  }

  // A group is taken on its hash's slot and tag alone: the words are not
  // read here (see index_layout.hpp).
  void addGroup(const Match& m) {
    const SubMultiset& s = *m.of;
    const std::int64_t groupScore = score(s.base, s.size);
    if (index::slotHoldsOneWord(m.slot)) {
      out_.add(groupScore, s.size, index::slotPlace(m.slot));
      return;
    }
    const std::uint32_t start = index::slotPlace(m.slot);
    const std::uint32_t end = start + t_.groupSize(m.slot);
    for (std::uint32_t p = start; p < end; ++p) out_.add(groupScore, s.size, t_.order[p]);
  }

  const SearchIndex::Tables& t_;
  const index::Slot* slots_;
  std::size_t slotCount_;
  const SubMultiset* enumerated_;
  PerSize& starts_;
  std::size_t total_;
  SubMultiset* ordered_;
  std::uint64_t* mixed_;
  // Entries [0, orderedEnd_), the first orderedSizes_ sizes, are ordered.
  std::size_t orderedEnd_ = 0;
  std::size_t orderedSizes_ = 0;
  search::Candidates& out_;
  std::array<Match, 2 * kBatch> matches_{};
  std::size_t found_ = 0;
};

}  // namespace

std::uint32_t SearchIndex::Tables::groupSize(index::Slot slot) const noexcept {
  const std::uint32_t size = index::slotSize(slot);
  if (size < index::kLargeGroup) return size;
  const std::uint32_t start = index::slotPlace(slot);
  return std::lower_bound(largeGroups.begin(), largeGroups.end(), std::pair<std::uint32_t, std::uint32_t>(start, 0))
      ->second;
}

void SearchIndex::findBySubMultisets(const Dictionary& dictionary, const search::Query& query, const Plan& plan,
                                     search::Candidates& out) const {
  // The enumeration must stay affordable; otherwise scan.
  if (plan.subMultisets > kMostSubMultisets) {
    findByLength(dictionary, query, out);
    return;
  }
  const Tables& t = *tables_;
  const LetterCounts& available = query.available();
  const std::uint32_t lo = query.lo();

  // Words with letters outside a-z are few in real lists and have no group:
  // they are tested one by one, and only a rack with such letters can build
  // them.
  if ((available.mask & Dictionary::kOtherLettersBit) != 0) {
    const index::BucketRange range = t.bucketsWithin(lo, query.hi());
    const std::uint32_t rejected = ~available.mask;
    Dictionary::WordBuffer buffer(dictionary);
    for (std::size_t b = range.first; b < range.last; ++b) {
      for (std::size_t p = t.buckets[b].start; p < t.buckets[b].azStart; ++p) {
        search::considerWord(dictionary, t.order[p], t.masks[p], t.buckets[b].length, available, rejected, buffer, out);
      }
    }
  }

  const auto most = std::min<std::uint32_t>({t.longestAz, query.azLetters(), query.hi()});
  if (most < lo) return;
  const ReleaseSubMultisets release;
  PerSize starts(most);
  const Enumeration enumeration(query, t.letterKeys, most, starts);
  Lookups lookups(t, enumeration.entries(), starts, most - lo + 1, out);
  for (std::uint32_t size = most; size >= lo; --size) {
    // Every later size is smaller, and its bound is lower still.
    if (!out.canEnter(query.bestScore(size), size)) break;
    lookups.lookUpSize(size, starts[most - size], starts[most - size + 1]);
  }
}

}  // namespace lexavane::solver
