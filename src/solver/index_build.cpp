#include "solver/search_index.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "solver/parallel.hpp"
#include "solver/search_kernels.hpp"

namespace lexavane::solver {
namespace {

using search::Candidates;
using search::Query;

// splitmix64's finalizer: a bijection of 64-bit values that spreads every
// input bit over the output.
constexpr std::uint64_t mix(std::uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A multiset of a-z hashes to the sum of its letters' keys, so that a
// sub-multiset's hash grows letter by letter as the rack's are enumerated.
constexpr std::array<std::uint64_t, 26> kLetterKeys = [] {
  std::array<std::uint64_t, 26> keys{};
  std::uint64_t state = 0x6C65786176616E65ULL;
  for (std::uint64_t& key : keys) {
    state += 0x9E3779B97F4A7C15ULL;
    key = mix(state);
  }
  return keys;
}();

std::uint64_t azHash(std::string_view word) noexcept {
  std::uint64_t sum = 0;
  for (char c : word) sum += kLetterKeys[static_cast<unsigned char>(c) - 'a'];
  return sum;
}

// The slot of a mixed hash, from its top 46 bits (all that a sort key
// keeps), spread over the table by a multiply rather than a modulo.
std::size_t slotOf(std::uint64_t mixed, std::size_t slots) noexcept {
  __extension__ using Uint128 = unsigned __int128;
  return static_cast<std::size_t>((static_cast<Uint128>(mixed >> 18) * slots) >> 46);
}

std::array<std::uint32_t, 26> azCounts(std::string_view word) noexcept {
  std::array<std::uint32_t, 26> counts{};
  for (char c : word) ++counts[static_cast<unsigned char>(c) - 'a'];
  return counts;
}

// Sort keys: the byte length descending in the top 17 bits (longer words
// share the last value and are put in order afterwards), then whether the
// word is made only of a-z, then the high bits of its letter hash, so that
// a group's words are adjacent and groups come in the order of their slots.
constexpr int kLengthShift = 47;
constexpr std::uint64_t kLongest = (std::uint64_t{1} << 17) - 1;
constexpr std::uint64_t kAzBit = std::uint64_t{1} << 46;

constexpr std::uint64_t kHashBits = kAzBit - 1;

struct Keyed {
  std::uint64_t key;
  std::uint32_t index;
  std::uint32_t tag;  // the low half of the mixed hash
};

// A slot: the low 24 bits of the group's mixed hash (its top bits chose
// the slot), the group's size (kLargeGroup: look it up), and its first
// word's place in order_ plus one (0: the slot is free).
constexpr int kTagShift = 40;
constexpr std::uint64_t kTagMask = (std::uint64_t{1} << 24) - 1;

std::uint64_t slotValue(std::uint64_t mixed, std::uint32_t start, std::uint32_t size) noexcept {
  return ((mixed & kTagMask) << kTagShift) |
         (std::uint64_t{std::min<std::uint32_t>(size, SearchIndex::kLargeGroup)} << SearchIndex::kSizeShift) |
         (std::uint64_t{start} + 1);
}

std::uint64_t mixedOf(const Keyed& k) noexcept { return ((k.key & kHashBits) << 18) | (k.tag & 0x3FFFFU); }

constexpr std::size_t kWordsPerHelper = std::size_t{1} << 16;

// Sorts a run of words of one length by the rest of their keys (the
// letters-only bit and the hash, the low 6 bytes), least significant byte
// first: 256 counters and as many write positions stay in the cache, where
// wider digits would not. A byte that all keys share costs no pass.
// `scratch` has room for `count` items.
void sortByHash(Keyed* items, Keyed* scratch, std::size_t count) {
  constexpr int kDigits = 6;
  std::array<std::array<std::uint32_t, 256>, kDigits> counts{};
  for (std::size_t i = 0; i < count; ++i) {
    for (int d = 0; d < kDigits; ++d) ++counts[static_cast<std::size_t>(d)][(items[i].key >> (8 * d)) & 0xFF];
  }
  Keyed* from = items;
  Keyed* to = scratch;
  for (int d = 0; d < kDigits; ++d) {
    std::array<std::uint32_t, 256>& digit = counts[static_cast<std::size_t>(d)];
    if (*std::max_element(digit.begin(), digit.end()) == count) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& c : digit) {
      const std::uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < count; ++i) to[digit[(from[i].key >> (8 * d)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != items) std::copy(from, from + count, items);
}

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
constexpr std::size_t kKeptSubMultisets = 1 << 14;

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

// The cost of enumerating and looking up one sub-multiset, in words scanned
// (measured on the 663k-word list: a lookup is a cache miss or two, a
// scanned word a fraction of a nanosecond).
constexpr double kSubMultisetCost = 100;

// Tests dictionary word `index` against the rack and adds it when it can be
// built: the full test for any word, one look at a time.
inline void considerWord(const Dictionary& dictionary, std::uint32_t index, std::uint32_t mask, std::uint32_t length,
                         const LetterCounts& available, std::uint32_t rejected, Candidates& out) {
  if ((mask & rejected) != 0) return;
  const char* word = dictionary.bytes() + dictionary.offsets()[index];
  if ((mask & Dictionary::kOtherLettersBit) == 0) {
    if (!search::canBuildAz(word, length, available.az)) return;
    out.add(search::azScore(word, length), length, index);
  } else {
    const std::string_view view(word, length);
    if (!canBuild(view, available)) return;
    out.add(wordScore(view), length, index);
  }
}

}  // namespace

SearchIndex::SearchIndex(const Dictionary& dictionary, unsigned workers) {
  const std::size_t n = dictionary.size();
  // A small list is indexed sooner than helper threads start.
  if (n < kWordsPerHelper) workers = 1;
  const std::span<const std::uint32_t> offsets = dictionary.offsets();
  constexpr std::size_t kChunk = std::size_t{1} << 15;
  const std::size_t chunks = (n + kChunk - 1) / kChunk;

  // Each word's sort key, and how many words have each (clamped) length.
  std::vector<Keyed> keyed(n);
  std::vector<std::vector<std::uint32_t>> lengthCounts(chunks);
  runTasks(chunks, workers, [&](std::size_t chunk) {
    std::vector<std::uint32_t>& counts = lengthCounts[chunk];
    for (std::size_t i = chunk * kChunk; i < std::min(n, (chunk + 1) * kChunk); ++i) {
      const std::uint64_t length = std::min<std::uint64_t>(offsets[i + 1] - offsets[i], kLongest);
      Keyed k{(kLongest - length) << kLengthShift, static_cast<std::uint32_t>(i), 0};
      if ((dictionary.mask(i) & Dictionary::kOtherLettersBit) == 0) {
        const std::uint64_t mixed = mix(azHash(dictionary[i]));
        k.key |= kAzBit | (mixed >> 18);
        k.tag = static_cast<std::uint32_t>(mixed);
      }
      keyed[i] = k;
      if (counts.size() <= length) counts.resize(length + 1, 0);
      ++counts[length];
    }
  });

  // The words by length, the longest first, in dictionary order within a
  // length; each length's place from the counts.
  std::size_t longest = 0;
  for (const auto& counts : lengthCounts) longest = std::max(longest, counts.size());
  std::vector<std::uint32_t> place(longest, 0);
  for (const auto& counts : lengthCounts) {
    for (std::size_t l = 0; l < counts.size(); ++l) place[l] += counts[l];
  }
  struct Segment {
    std::size_t start;
    std::size_t end;
  };
  std::vector<Segment> segments;
  {
    std::uint32_t sum = 0;
    for (std::size_t l = longest; l-- > 0;) {
      const std::uint32_t count = place[l];
      place[l] = sum;
      if (count > 0) segments.push_back({sum, sum + count});
      sum += count;
    }
  }
  std::vector<Keyed> byLength(n);
  for (const Keyed& k : keyed) byLength[place[kLongest - (k.key >> kLengthShift)]++] = k;
  // `keyed` now serves as the sort's scratch space.
  std::vector<std::vector<std::uint32_t>>().swap(lengthCounts);
  if (!segments.empty() && (byLength[segments.front().start].key >> kLengthShift) == 0) {
    // Words of 128 KiB or more share one clamped length, the first: order
    // them by their real length, and give each real length a segment.
    const Segment clamped = segments.front();
    segments.erase(segments.begin());
    const auto realLength = [&](std::size_t p) { return dictionary[byLength[p].index].size(); };
    std::stable_sort(
        byLength.begin(), byLength.begin() + static_cast<std::ptrdiff_t>(clamped.end),
        [&](const Keyed& a, const Keyed& b) { return dictionary[a.index].size() > dictionary[b.index].size(); });
    std::vector<Segment> real;
    for (std::size_t p = clamped.start; p < clamped.end;) {
      std::size_t end = p + 1;
      while (end < clamped.end && realLength(end) == realLength(p)) ++end;
      real.push_back({p, end});
      p = end;
    }
    segments.insert(segments.begin(), real.begin(), real.end());
  }

  // Per length, side by side: the words sorted by hash, so that a group's
  // words are adjacent and groups come in the order of their slots; then the
  // groups of equal letter counts. Each length's words with other letters
  // form a group too, one that no slot names, so that every group ends
  // where the next begins.
  struct Named {
    std::size_t start;  // in order_
    std::uint64_t mixed;
  };
  struct Grouped {
    std::size_t azStart;
    std::vector<std::size_t> starts;  // of every group, the unnamed one first
    std::vector<Named> named;
  };
  order_.resize(n);
  filters_.resize(n);
  masks_.resize(n);
  const std::span<const std::uint16_t> filters = dictionary.filters();
  std::vector<Grouped> grouped(segments.size());
  std::vector<std::size_t> bySize(segments.size());
  for (std::size_t s = 0; s < segments.size(); ++s) bySize[s] = s;
  std::sort(bySize.begin(), bySize.end(), [&](std::size_t a, std::size_t b) {
    return segments[a].end - segments[a].start > segments[b].end - segments[b].start;
  });
  runTasks(segments.size(), workers, [&](std::size_t task) {
    const std::size_t s = bySize[task];
    const auto [start, end] = segments[s];
    sortByHash(byLength.data() + start, keyed.data() + start, end - start);
    for (std::size_t p = start; p < end; ++p) {
      order_[p] = byLength[p].index;
      filters_[p] = filters[byLength[p].index];
      masks_[p] = dictionary.mask(byLength[p].index);
    }
    Grouped& out = grouped[s];
    std::size_t azStart = start;
    while (azStart < end && (byLength[azStart].key & kAzBit) == 0) ++azStart;
    out.azStart = azStart;
    out.starts.push_back(start);
    for (std::size_t g = azStart; g < end;) {
      std::size_t runEnd = g + 1;
      while (runEnd < end && byLength[runEnd].key == byLength[g].key && byLength[runEnd].tag == byLength[g].tag) {
        ++runEnd;
      }
      const std::uint64_t mixed = mixedOf(byLength[g]);
      bool same = true;
      if (runEnd - g > 1) {
        // Equal hashes nearly always mean equal letters; where a collision
        // says otherwise, the run is split by its letters.
        const auto first = azCounts(dictionary[order_[g]]);
        same = std::all_of(order_.data() + static_cast<std::ptrdiff_t>(g + 1),
                           order_.data() + static_cast<std::ptrdiff_t>(runEnd),
                           [&](std::uint32_t i) { return azCounts(dictionary[i]) == first; });
      }
      if (same) {
        out.named.push_back({out.starts.size(), mixed});
        out.starts.push_back(g);
      } else {
        std::stable_sort(
            order_.data() + static_cast<std::ptrdiff_t>(g), order_.data() + static_cast<std::ptrdiff_t>(runEnd),
            [&](std::uint32_t a, std::uint32_t b) { return azCounts(dictionary[a]) < azCounts(dictionary[b]); });
        for (std::size_t q = g; q < runEnd; ++q) {
          filters_[q] = filters[order_[q]];
          masks_[q] = dictionary.mask(order_[q]);
        }
        for (std::size_t q = g; q < runEnd;) {
          const auto counts = azCounts(dictionary[order_[q]]);
          out.named.push_back({out.starts.size(), mixed});
          out.starts.push_back(q);
          while (q < runEnd && azCounts(dictionary[order_[q]]) == counts) ++q;
        }
      }
      g = runEnd;
    }
  });
  std::vector<Keyed>().swap(byLength);
  std::vector<Keyed>().swap(keyed);

  // One slot per group of letter counts: its first word's place in order_
  // and its size, found by its hash.
  struct Slotted {
    std::uint64_t mixed;
    std::uint32_t start;
    std::uint32_t size;
  };
  std::size_t namedCount = 0;
  for (const Grouped& g : grouped) namedCount += g.named.size();
  std::vector<Slotted> named;
  named.reserve(namedCount);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const Grouped& g = grouped[s];
    const auto length = static_cast<std::uint32_t>(dictionary[order_[segments[s].start]].size());
    buckets_.push_back({length, static_cast<std::uint32_t>(segments[s].start), static_cast<std::uint32_t>(g.azStart)});
    if (g.azStart < segments[s].end) longestAz_ = std::max(longestAz_, length);
    for (const Named& m : g.named) {
      const std::size_t start = g.starts[m.start];
      const std::size_t end = m.start + 1 < g.starts.size() ? g.starts[m.start + 1] : segments[s].end;
      named.push_back({m.mixed, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)});
      if (end - start >= kLargeGroup)
        largeGroups_.emplace_back(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start));
    }
  }
  buckets_.push_back({0, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n)});
  std::sort(largeGroups_.begin(), largeGroups_.end());
  std::vector<Grouped>().swap(grouped);

  // Open addressing, linear probing, at most three quarters full, filled
  // from every thread at once: a slot is claimed by compare-and-swap, and
  // the order of claims changes where a group lands, never whether a
  // lookup finds it.
  slots_ = HugePageArray<std::uint64_t>(std::max<std::size_t>(16, named.size() + named.size() / 3 + 1));
  const std::size_t slotChunks = (named.size() + kChunk - 1) / kChunk;
  runTasks(slotChunks, workers, [&](std::size_t chunk) {
    for (std::size_t k = chunk * kChunk; k < std::min(named.size(), (chunk + 1) * kChunk); ++k) {
      const Slotted& g = named[k];
      const std::uint64_t value = slotValue(g.mixed, g.start, g.size);
      for (std::size_t s = slotOf(g.mixed, slots_.size());; s = s + 1 == slots_.size() ? 0 : s + 1) {
        std::uint64_t expected = 0;
        if (std::atomic_ref<std::uint64_t>(slots_[s]).compare_exchange_strong(expected, value)) break;
      }
    }
  });
}

std::uint32_t SearchIndex::groupSize(std::uint64_t slot) const noexcept {
  const auto size = static_cast<std::uint32_t>((slot >> kSizeShift) & kLargeGroup);
  if (size < kLargeGroup) return size;
  const auto start = static_cast<std::uint32_t>(slot) - 1;
  return std::lower_bound(largeGroups_.begin(), largeGroups_.end(), std::pair<std::uint32_t, std::uint32_t>(start, 0))
      ->second;
}

SearchIndex::Range SearchIndex::bucketsWithin(std::uint32_t lo, std::uint32_t hi) const noexcept {
  const auto words = buckets_.begin();
  const auto end = buckets_.end() - 1;  // the end marker
  const auto first = std::partition_point(words, end, [hi](const Bucket& b) { return b.length > hi; });
  const auto last = std::partition_point(first, end, [lo](const Bucket& b) { return b.length >= lo; });
  return {static_cast<std::size_t>(first - words), static_cast<std::size_t>(last - words)};
}

void SearchIndex::findByLength(const Dictionary& dictionary, const Query& query, Candidates& out) const {
  const LetterCounts& available = query.available();
  const std::uint32_t rejected = ~available.mask;
  const search::Lanes reject = search::rejectLanes(available.mask);
  const Range range = bucketsWithin(query.lo(), query.hi());
  for (std::size_t b = range.first; b < range.last; ++b) {
    const std::uint32_t length = buckets_[b].length;
    // Every later bucket is shorter, and its best is lower still.
    const auto bonus = static_cast<std::int64_t>(length) * static_cast<std::int64_t>(length);
    if (!out.canEnter(query.bestLetters(length) + bonus, length)) break;
    const std::size_t end = buckets_[b + 1].start;
    std::size_t p = buckets_[b].start;
    for (; p + search::kBlockWords <= end; p += search::kBlockWords) {
      if (search::blockHasCandidate(filters_.data() + p, reject)) [[unlikely]] {
        for (std::size_t q = p; q < p + search::kBlockWords; ++q) {
          considerWord(dictionary, order_[q], masks_[q], length, available, rejected, out);
        }
      }
    }
    for (; p < end; ++p) considerWord(dictionary, order_[p], masks_[p], length, available, rejected, out);
  }
}

double SearchIndex::subMultisetCount(const Query& query) const {
  // The number of sub-multisets of each size up to the longest usable one:
  // the coefficients of the product of (1 + x + ... + x^count) over the
  // rack's letters. Each letter only adds to them, so the count can stop
  // once it passes what a lookup would ever enumerate.
  const auto most = std::min<std::size_t>({longestAz_, query.azLetters(), query.hi()});
  if (most < query.lo()) return 0;
  std::array<double, 66> fixed{};
  std::vector<double> grown;
  double* bySize = fixed.data();
  if (most + 2 > fixed.size()) {
    grown.assign(most + 2, 0);
    bySize = grown.data();
  }
  bySize[0] = 1;
  std::size_t reach = 0;
  double total = 1;
  for (std::uint32_t count : query.available().az) {
    if (count == 0) continue;
    reach = std::min<std::size_t>(reach + count, most);
    // new[s] = old[s] + old[s - 1] + ... + old[s - count], from running
    // sums: turn bySize into its prefix sums, then take differences.
    for (std::size_t s = 1; s <= reach; ++s) bySize[s] += bySize[s - 1];
    for (std::size_t s = reach; s > count; --s) bySize[s] -= bySize[s - count - 1];
    total = 0;
    for (std::size_t s = 0; s <= reach; ++s) total += bySize[s];
    if (total > kMostSubMultisets) return total;
  }
  return total;
}

bool SearchIndex::preferSubMultisets(const Query& query) const {
  const double count = subMultisetCount(query);
  if (count > kMostSubMultisets) return false;
  const Range range = bucketsWithin(query.lo(), query.hi());
  const double scanned = buckets_[range.last].start - buckets_[range.first].start;
  double others = 0;
  if ((query.available().mask & Dictionary::kOtherLettersBit) != 0) {
    for (std::size_t b = range.first; b < range.last; ++b) others += buckets_[b].azStart - buckets_[b].start;
  }
  return count * kSubMultisetCost + others < scanned;
}

std::size_t SearchIndex::groupLookup(std::uint64_t mixed) const noexcept { return slotOf(mixed, slots_.size()); }

void SearchIndex::findBySubMultisets(const Dictionary& dictionary, const Query& query, Candidates& out) const {
  const LetterCounts& available = query.available();
  const std::uint32_t lo = query.lo();
  const std::uint32_t hi = query.hi();
  const Range range = bucketsWithin(lo, hi);

  // The enumeration must stay affordable; otherwise scan.
  if (subMultisetCount(query) > kMostSubMultisets) {
    findByLength(dictionary, query, out);
    return;
  }

  // Words with letters outside a-z are few in real lists and have no group:
  // they are tested one by one, and only a rack with such letters can build
  // them.
  if ((available.mask & Dictionary::kOtherLettersBit) != 0) {
    const std::uint32_t rejected = ~available.mask;
    for (std::size_t b = range.first; b < range.last; ++b) {
      for (std::size_t p = buckets_[b].start; p < buckets_[b].azStart; ++p) {
        considerWord(dictionary, order_[p], masks_[p], buckets_[b].length, available, rejected, out);
      }
    }
  }

  const auto most = std::min<std::uint32_t>({longestAz_, query.azLetters(), hi});
  if (most < lo) return;

  // Every sub-multiset of up to `most` letters that can still reach `lo`,
  // built letter by letter.
  const ReleaseSubMultisets release;
  std::vector<SubMultiset>& all = threadSubMultisets;
  all.clear();
  all.push_back({0, 0, 0});
  std::uint32_t remaining = query.azLetters();
  for (std::size_t c = 0; c < 26; ++c) {
    const std::uint32_t count = available.az[c];
    if (count == 0) continue;
    remaining -= count;
    const std::size_t before = all.size();
    for (std::size_t e = 0; e < before; ++e) {
      SubMultiset next = all[e];
      for (std::uint32_t j = 1; j <= count && next.size < most; ++j) {
        next.hash += kLetterKeys[c];
        next.base += letterScores[c];
        ++next.size;
        all.push_back(next);
      }
    }
    std::erase_if(all, [&](const SubMultiset& s) { return s.size + remaining < lo; });
  }

  // By size, the largest first, and within a size the best letters first,
  // so that the limit-th best rises early and the weaker sub-multisets
  // after it need no lookup. Letter scores are small, so for an ordinary
  // rack one counting sort on (size, letters' score) does both: sorting the
  // few dozen entries of each size by comparison cost more than the lookups.
  std::int64_t topBase = 0;
  for (const SubMultiset& s : all) topBase = std::max(topBase, s.base);
  const auto span = static_cast<std::size_t>(topBase) + 1;
  const bool byScoreToo = span * (most + 1) <= kMostSortKeys;
  const std::size_t keys = byScoreToo ? span * (most + 1) : most + 1;
  const auto keyOf = [&](const SubMultiset& s) {
    return byScoreToo ? (most - s.size) * span + static_cast<std::size_t>(topBase - s.base) : most - s.size;
  };
  std::vector<std::size_t>& keyEnd = threadKeyEnds;
  keyEnd.assign(keys + 1, 0);
  for (const SubMultiset& s : all) ++keyEnd[keyOf(s) + 1];
  for (std::size_t k = 1; k <= keys; ++k) keyEnd[k] += keyEnd[k - 1];
  std::vector<SubMultiset>& bySize = threadBySize;
  bySize.resize(all.size());
  // keyEnd[k] moves from the start to the end of key k's entries.
  for (const SubMultiset& s : all) bySize[keyEnd[keyOf(s)]++] = s;
  std::array<std::size_t, 66> sizeStart{};
  std::vector<std::size_t> grownStart;
  std::size_t* starts = sizeStart.data();
  if (most + 2 > sizeStart.size()) {
    grownStart.assign(most + 2, 0);
    starts = grownStart.data();
  }
  for (std::size_t k = 1; k <= most + 1; ++k) starts[k] = keyEnd[k * (byScoreToo ? span : 1) - 1];
  if (!byScoreToo) {
    for (std::size_t k = 0; k <= most - lo; ++k) {
      std::sort(bySize.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                bySize.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]),
                [](const SubMultiset& a, const SubMultiset& b) { return a.base > b.base; });
    }
  }

  const std::uint64_t* slots = slots_.data();
  const std::size_t slotCount = slots_.size();
  // A candidate group of a sub-multiset, followed through the index.
  struct Match {
    const SubMultiset* of;
    std::uint64_t slot;
  };
  // A group is taken on its hash's slot and tag alone: the words are not
  // read here, which would cost two more cache misses per step. The
  // caller checks the best ones (see the header).
  auto addGroup = [&](const Match& m) {
    const SubMultiset& s = *m.of;
    const std::int64_t score = s.base + static_cast<std::int64_t>(s.size) * static_cast<std::int64_t>(s.size);
    const auto start = static_cast<std::uint32_t>(m.slot) - 1;
    const std::uint32_t end = start + groupSize(m.slot);
    for (std::uint32_t p = start; p < end; ++p) out.add(score, s.size, order_[p]);
  };

  // Each slot is fetched a fixed distance ahead of its lookup, in the order
  // the lookups come, so that a steady number of cache misses overlap.
  constexpr std::size_t kAhead = 12;
  std::vector<std::uint64_t>& mixedOf = threadMixed;
  mixedOf.resize(bySize.size());
  for (std::size_t e = 0; e < bySize.size(); ++e) mixedOf[e] = mix(bySize[e].hash);
  for (std::size_t e = 0; e < std::min(kAhead, bySize.size()); ++e) __builtin_prefetch(slots + groupLookup(mixedOf[e]));

  for (std::uint32_t size = most; size >= lo; --size) {
    const auto bonus = static_cast<std::int64_t>(size) * static_cast<std::int64_t>(size);
    // Every later size is smaller, and its best is lower still.
    if (!out.canEnter(query.bestLetters(size) + bonus, size)) break;
    const std::size_t first = starts[most - size];
    const std::size_t last = starts[most - size + 1];
    // A batch of sub-multisets goes through the index one step at a time:
    // the slots, then the groups' word numbers, each fetched for the whole
    // batch before any is read, so that the cache misses of a step overlap.
    constexpr std::size_t kBatch = 16;
    std::array<Match, 2 * kBatch> matches{};
    for (std::size_t e = first; e < last; e += kBatch) {
      const std::size_t batch = std::min(kBatch, last - e);
      std::size_t found = 0;
      for (std::size_t k = e; k < e + batch; ++k) {
        if (!out.canEnter(bySize[k].base + bonus, size)) break;  // and so can no later one of this size
        if (k + kAhead < bySize.size()) __builtin_prefetch(slots + groupLookup(mixedOf[k + kAhead]));
        const std::uint64_t tag = mixedOf[k] & kTagMask;
        for (std::size_t at = groupLookup(mixedOf[k]); slots[at] != 0; at = at + 1 == slotCount ? 0 : at + 1) {
          if ((slots[at] >> kTagShift) != tag) continue;
          const Match m{&bySize[k], slots[at]};
          if (found == matches.size()) {
            // More tag matches than the batch has room for: rare enough
            // to follow this one at once.
            addGroup(m);
            continue;
          }
          matches[found++] = m;
          __builtin_prefetch(&order_[static_cast<std::uint32_t>(m.slot) - 1]);
        }
      }
      for (std::size_t k = 0; k < found; ++k) addGroup(matches[k]);
    }
  }
}

}  // namespace lexavane::solver
