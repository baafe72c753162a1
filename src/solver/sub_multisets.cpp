// Searching by sub-multiset: the rack's sub-multisets of letters a-z are
// enumerated, ordered by size and score, and looked up in the slot table
// (index_layout.hpp) the largest first, until no smaller one can enter.

#include <algorithm>
#include <array>
#include <limits>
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
thread_local std::vector<SubMultiset> threadBySize;
thread_local std::vector<std::uint64_t> threadMixed;
thread_local std::vector<std::size_t> threadKeyEnds;
// The most keys of the counting sort of a rack's sub-multisets.
constexpr std::size_t kMostSortKeys = std::size_t{1} << 12;
constexpr std::size_t kKeptSubMultisets = std::size_t{1} << 14;

// Gives back an unusually large enumeration buffer after a search.
struct ReleaseSubMultisets {
  ReleaseSubMultisets() = default;
  ReleaseSubMultisets(const ReleaseSubMultisets&) = delete;
  ReleaseSubMultisets& operator=(const ReleaseSubMultisets&) = delete;
  ~ReleaseSubMultisets() {
    if (threadSubMultisets.capacity() > kKeptSubMultisets) std::vector<SubMultiset>().swap(threadSubMultisets);
    if (threadBySize.capacity() > kKeptSubMultisets) std::vector<SubMultiset>().swap(threadBySize);
    if (threadMixed.capacity() > kKeptSubMultisets) std::vector<std::uint64_t>().swap(threadMixed);
  }
};

// Every sub-multiset of up to `most` letters that can still reach `lo`,
// built letter by letter into `all`.
void enumerate(const search::Query& query, const LetterKeys& keys, std::uint32_t most, std::vector<SubMultiset>& all) {
  const LetterCounts& available = query.available();
  all.clear();
  all.push_back({0, 0, 0});
  std::uint32_t remaining = query.azLetters();
  for (std::size_t c = 0; c < available.az.size(); ++c) {
    const std::uint32_t count = available.az[c];
    if (count == 0) continue;
    remaining -= count;
    const std::size_t before = all.size();
    for (std::size_t e = 0; e < before; ++e) {
      SubMultiset next = all[e];
      for (std::uint32_t j = 1; j <= count && next.size < most; ++j) {
        next.hash += keys[c];
        next.base += letterScores[c];
        ++next.size;
        all.push_back(next);
      }
    }
    std::erase_if(all, [&](const SubMultiset& s) { return s.size + remaining < query.lo(); });
  }
}

// Where each size's sub-multisets start in the sorted order: entry
// most - size, one more at the end.
class SizeStarts {
 public:
  explicit SizeStarts(std::size_t most) {
    if (most + 2 > fixed_.size()) {
      grown_.assign(most + 2, 0);
      starts_ = grown_.data();
    }
  }
  SizeStarts(const SizeStarts&) = delete;
  SizeStarts& operator=(const SizeStarts&) = delete;
  ~SizeStarts() = default;
  std::size_t& operator[](std::size_t k) noexcept { return starts_[k]; }

 private:
  std::array<std::size_t, index::kStackRackLetters + 2> fixed_{};
  std::vector<std::size_t> grown_;
  std::size_t* starts_ = fixed_.data();
};

// `all` in `bySize` by size, the largest first, and within a size the best
// letters first, so that the limit-th best rises early and the weaker
// sub-multisets after it need no lookup. Letter scores are small, so for an
// ordinary rack one counting sort on (size, letters' score) does both:
// sorting the few dozen entries of each size by comparison cost more than
// the lookups.
void orderBySize(const std::vector<SubMultiset>& all, std::uint32_t most, std::uint32_t lo,
                 std::vector<SubMultiset>& bySize, SizeStarts& starts) {
  // Every entry has lo to most letters, and the keys cover only those
  // sizes and the scores between the lowest and the highest found.
  std::int64_t topBase = 0;
  std::int64_t lowBase = std::numeric_limits<std::int64_t>::max();
  for (const SubMultiset& s : all) {
    topBase = std::max(topBase, s.base);
    lowBase = std::min(lowBase, s.base);
  }
  const std::size_t sizes = most - lo + 1;
  const auto span = static_cast<std::size_t>(topBase - std::min(lowBase, topBase)) + 1;
  const bool byScoreToo = span * sizes <= kMostSortKeys;
  const std::size_t keys = byScoreToo ? span * sizes : sizes;
  const auto keyOf = [&](const SubMultiset& s) {
    return byScoreToo ? (most - s.size) * span + static_cast<std::size_t>(topBase - s.base) : most - s.size;
  };
  std::vector<std::size_t>& keyEnd = threadKeyEnds;
  keyEnd.assign(keys + 1, 0);
  for (const SubMultiset& s : all) ++keyEnd[keyOf(s) + 1];
  for (std::size_t k = 1; k <= keys; ++k) keyEnd[k] += keyEnd[k - 1];
  bySize.resize(all.size());
  // keyEnd[k] moves from the start to the end of key k's entries.
  for (const SubMultiset& s : all) bySize[keyEnd[keyOf(s)]++] = s;
  for (std::size_t k = 1; k <= sizes; ++k) starts[k] = keyEnd[k * (byScoreToo ? span : 1) - 1];
  if (byScoreToo) return;
  for (std::size_t k = 0; k <= most - lo; ++k) {
    std::sort(bySize.begin() + static_cast<std::ptrdiff_t>(starts[k]),
              bySize.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]),
              [](const SubMultiset& a, const SubMultiset& b) { return a.base > b.base; });
  }
}

// The lookups of the ordered sub-multisets, one size at a time.
class Lookups {
 public:
  Lookups(const SearchIndex::Tables& t, const std::vector<SubMultiset>& bySize, search::Candidates& out)
      : t_(t), slots_(t.slots.data()), slotCount_(t.slots.size()), bySize_(bySize), out_(out) {
    // Each slot is fetched a fixed distance ahead of its lookup, in the
    // order the lookups come, so that a steady number of cache misses
    // overlap.
    std::vector<std::uint64_t>& mixed = threadMixed;
    mixed.resize(bySize.size());
    for (std::size_t e = 0; e < bySize.size(); ++e) mixed[e] = index::mix(bySize[e].hash);
    mixed_ = mixed.data();
    for (std::size_t e = 0; e < std::min(kAhead, bySize.size()); ++e) {
      __builtin_prefetch(slots_ + index::slotOf(mixed_[e], slotCount_));
    }
  }

  // Looks up bySize[first, last), the sub-multisets of `size` letters,
  // until one can no longer enter the results.
  void lookUpSize(std::uint32_t size, std::size_t first, std::size_t last) {
    // A batch of sub-multisets goes through the index one step at a time:
    // the slots, then where the groups' words start, each fetched for the whole
    // batch before any is read, so that the cache misses of a step overlap.
    for (std::size_t e = first; e < last; e += kBatch) {
      const std::size_t batch = std::min(kBatch, last - e);
      found_ = 0;
      bool open = true;
      for (std::size_t k = e; k < e + batch && open; ++k) {
        // When one cannot enter, no later one of this size can.
        open = out_.canEnter(score(bySize_[k].base, size), size);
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

  // Walks the slots from sub-multiset k's and keeps every group of its tag.
  void walk(std::size_t k) {
    if (k + kAhead < bySize_.size()) __builtin_prefetch(slots_ + index::slotOf(mixed_[k + kAhead], slotCount_));
    const std::uint64_t tag = index::tagOf(mixed_[k]);
    for (std::size_t at = index::slotOf(mixed_[k], slotCount_); slots_[at] != 0; at = index::nextSlot(at, slotCount_)) {
      if (index::slotTag(slots_[at]) != tag) continue;
      const Match m{&bySize_[k], slots_[at]};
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
  const std::vector<SubMultiset>& bySize_;
  const std::uint64_t* mixed_ = nullptr;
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
  enumerate(query, t.letterKeys, most, threadSubMultisets);
  SizeStarts starts(most);
  orderBySize(threadSubMultisets, most, lo, threadBySize, starts);
  Lookups lookups(t, threadBySize, out);
  for (std::uint32_t size = most; size >= lo; --size) {
    // Every later size is smaller, and its bound is lower still.
    if (!out.canEnter(query.bestScore(size), size)) break;
    lookups.lookUpSize(size, starts[most - size], starts[most - size + 1]);
  }
}

}  // namespace lexavane::solver
