#include "solver/search_index.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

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

std::uint64_t mixedOf(const Keyed& k) noexcept { return ((k.key & kHashBits) << 18) | (k.tag & 0x3FFFFU); }

// Least significant digit first, a byte at a time: 256 counters and as
// many write positions stay in the cache, where wider digits would not. A
// byte that all keys share costs no pass.
void radixSort(std::vector<Keyed>& items) {
  constexpr int kDigits = 8;
  std::vector<std::array<std::uint32_t, 256>> counts(kDigits);
  for (const Keyed& item : items) {
    for (int d = 0; d < kDigits; ++d) ++counts[static_cast<std::size_t>(d)][(item.key >> (8 * d)) & 0xFF];
  }
  std::vector<Keyed> scratch(items.size());
  for (int d = 0; d < kDigits; ++d) {
    std::array<std::uint32_t, 256>& digit = counts[static_cast<std::size_t>(d)];
    if (*std::max_element(digit.begin(), digit.end()) == items.size()) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& count : digit) {
      const std::uint32_t c = count;
      count = sum;
      sum += c;
    }
    for (const Keyed& item : items) scratch[digit[(item.key >> (8 * d)) & 0xFF]++] = item;
    items.swap(scratch);
  }
}

// One sub-multiset of the rack's letters a-z: its hash, its counts written
// in the mixed radix of the rack's counts (exact, unlike the hash), the sum
// of its letter scores and its size.
struct SubMultiset {
  std::uint64_t hash;
  std::uint64_t code;
  std::int64_t base;
  std::uint32_t size;
};

thread_local std::vector<SubMultiset> threadSubMultisets;
thread_local std::vector<SubMultiset> threadBySize;
constexpr std::size_t kKeptSubMultisets = 1 << 14;

// Gives back an unusually large enumeration buffer after a search.
struct ReleaseSubMultisets {
  ReleaseSubMultisets() = default;
  ReleaseSubMultisets(const ReleaseSubMultisets&) = delete;
  ReleaseSubMultisets& operator=(const ReleaseSubMultisets&) = delete;
  ~ReleaseSubMultisets() {
    if (threadSubMultisets.capacity() > kKeptSubMultisets) std::vector<SubMultiset>().swap(threadSubMultisets);
    if (threadBySize.capacity() > kKeptSubMultisets) std::vector<SubMultiset>().swap(threadBySize);
  }
};

// The cost of enumerating and looking up one sub-multiset, in words scanned
// (measured on the 663k-word list: a lookup is a cache miss or two, a
// scanned word a fraction of a nanosecond).
constexpr double kSubMultisetCost = 64;

// Tests dictionary word `index` against the rack and adds it when it can be
// built: the full test for any word, one look at a time.
inline void considerWord(const Dictionary& dictionary, std::uint32_t index, std::uint32_t length,
                         const LetterCounts& available, std::uint32_t rejected, Candidates& out) {
  const std::uint32_t mask = dictionary.mask(index);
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

SearchIndex::SearchIndex(const Dictionary& dictionary) {
  const std::size_t n = dictionary.size();
  const std::span<const std::uint32_t> offsets = dictionary.offsets();
  std::vector<Keyed> keyed(n);
  bool anyLonger = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t length = offsets[i + 1] - offsets[i];
    anyLonger |= length >= kLongest;
    Keyed k{(kLongest - std::min(length, kLongest)) << kLengthShift, static_cast<std::uint32_t>(i), 0};
    if ((dictionary.mask(i) & Dictionary::kOtherLettersBit) == 0) {
      const std::uint64_t mixed = mix(azHash(dictionary[i]));
      k.key |= kAzBit | (mixed >> 18);
      k.tag = static_cast<std::uint32_t>(mixed);
    }
    keyed[i] = k;
  }
  radixSort(keyed);
  if (anyLonger) {
    // Words of 128 KiB or more share one sort key's length: order them by
    // their real length, keeping the rest of the order.
    auto first = std::find_if(keyed.begin(), keyed.end(), [](const Keyed& k) { return (k.key >> kLengthShift) == 0; });
    std::stable_sort(first, keyed.end(), [&](const Keyed& a, const Keyed& b) {
      const std::size_t left = dictionary[a.index].size();
      const std::size_t right = dictionary[b.index].size();
      return left != right ? left > right : a.key < b.key;
    });
  }
  auto lengthAt = [&](std::size_t p) -> std::uint64_t {
    const std::uint64_t stored = keyed[p].key >> kLengthShift;
    return stored != 0 ? kLongest - stored : dictionary[keyed[p].index].size();
  };

  order_.resize(n);
  filters_.resize(n);
  const std::span<const std::uint16_t> filters = dictionary.filters();
  for (std::size_t p = 0; p < n; ++p) {
    order_[p] = keyed[p].index;
    filters_[p] = filters[keyed[p].index];
  }

  // Buckets of equal length, and groups of equal letter counts within them.
  // Each bucket's words with other letters form a group too, one that no
  // slot names, so that every group ends where the next begins.
  struct Named {
    std::uint32_t group;
    std::uint64_t mixed;
  };
  std::vector<Named> named;
  for (std::size_t p = 0; p < n;) {
    const std::uint64_t length = lengthAt(p);
    std::size_t end = p + 1;
    while (end < n && lengthAt(end) == length) ++end;
    std::size_t azStart = p;
    while (azStart < end && (keyed[azStart].key & kAzBit) == 0) ++azStart;
    buckets_.push_back(
        {static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(azStart)});
    if (azStart < end) longestAz_ = std::max(longestAz_, static_cast<std::uint32_t>(length));
    groupStart_.push_back(static_cast<std::uint32_t>(p));
    for (std::size_t g = azStart; g < end;) {
      std::size_t runEnd = g + 1;
      while (runEnd < end && keyed[runEnd].key == keyed[g].key && keyed[runEnd].tag == keyed[g].tag) ++runEnd;
      bool same = true;
      if (runEnd - g > 1) {
        // Equal hashes nearly always mean equal letters; where a collision
        // says otherwise, the run is split by its letters.
        const auto first = azCounts(dictionary[order_[g]]);
        same = std::all_of(order_.begin() + static_cast<std::ptrdiff_t>(g + 1),
                           order_.begin() + static_cast<std::ptrdiff_t>(runEnd),
                           [&](std::uint32_t i) { return azCounts(dictionary[i]) == first; });
      }
      if (same) {
        named.push_back({static_cast<std::uint32_t>(groupStart_.size()), mixedOf(keyed[g])});
        groupStart_.push_back(static_cast<std::uint32_t>(g));
      } else {
        std::stable_sort(
            order_.begin() + static_cast<std::ptrdiff_t>(g), order_.begin() + static_cast<std::ptrdiff_t>(runEnd),
            [&](std::uint32_t a, std::uint32_t b) { return azCounts(dictionary[a]) < azCounts(dictionary[b]); });
        for (std::size_t q = g; q < runEnd; ++q) filters_[q] = filters[order_[q]];
        for (std::size_t q = g; q < runEnd;) {
          const auto counts = azCounts(dictionary[order_[q]]);
          named.push_back({static_cast<std::uint32_t>(groupStart_.size()), mixedOf(keyed[g])});
          groupStart_.push_back(static_cast<std::uint32_t>(q));
          while (q < runEnd && azCounts(dictionary[order_[q]]) == counts) ++q;
        }
      }
      g = runEnd;
    }
    p = end;
  }
  buckets_.push_back({0, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n)});
  groupStart_.push_back(static_cast<std::uint32_t>(n));
  std::vector<Keyed>().swap(keyed);

  // Open addressing, linear probing, at most three quarters full. Groups
  // arrive in slot order within each length, so the table fills in a few
  // sweeps rather than at random.
  slots_.assign(std::max<std::size_t>(16, named.size() + named.size() / 3 + 1), 0);
  for (const Named& g : named) {
    std::size_t s = slotOf(g.mixed, slots_.size());
    while (slots_[s] != 0) s = s + 1 == slots_.size() ? 0 : s + 1;
    slots_[s] = (g.mixed << 32) | (std::uint64_t{g.group} + 1);
  }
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
          considerWord(dictionary, order_[q], length, available, rejected, out);
        }
      }
    }
    for (; p < end; ++p) considerWord(dictionary, order_[p], length, available, rejected, out);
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

  // The mixed radix of the rack's counts must fit 64 bits for the codes to
  // be exact, and the enumeration must stay affordable; otherwise scan.
  std::array<std::uint64_t, 26> weights{};
  std::uint64_t radix = 1;
  for (std::size_t c = 0; c < 26; ++c) {
    const std::uint32_t count = available.az[c];
    if (count == 0) continue;
    weights[c] = radix;
    if (radix > std::numeric_limits<std::uint64_t>::max() / (std::uint64_t{count} + 1)) {
      findByLength(dictionary, query, out);
      return;
    }
    radix *= std::uint64_t{count} + 1;
  }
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
        considerWord(dictionary, order_[p], buckets_[b].length, available, rejected, out);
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
  all.push_back({0, 0, 0, 0});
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
        next.code += weights[c];
        next.base += letterScores[c];
        ++next.size;
        all.push_back(next);
      }
    }
    std::erase_if(all, [&](const SubMultiset& s) { return s.size + remaining < lo; });
  }

  // By size, the largest first.
  std::array<std::size_t, 66> sizeStart{};
  std::vector<std::size_t> grownStart;
  std::size_t* starts = sizeStart.data();
  if (most + 2 > sizeStart.size()) {
    grownStart.assign(most + 2, 0);
    starts = grownStart.data();
  }
  for (const SubMultiset& s : all) ++starts[most - s.size + 1];
  for (std::size_t k = 1; k <= most + 1; ++k) starts[k] += starts[k - 1];
  std::vector<SubMultiset>& bySize = threadBySize;
  bySize.resize(all.size());
  {
    std::vector<std::size_t> next(starts, starts + most + 1);
    for (const SubMultiset& s : all) bySize[next[most - s.size]++] = s;
  }

  const std::uint64_t* slots = slots_.data();
  const std::size_t slotCount = slots_.size();
  auto lookUp = [&](const SubMultiset& s, std::uint64_t mixed, std::size_t slot) {
    const auto tag = mixed << 32;
    const std::int64_t score = s.base + static_cast<std::int64_t>(s.size) * static_cast<std::int64_t>(s.size);
    for (; slots[slot] != 0; slot = slot + 1 == slotCount ? 0 : slot + 1) {
      if ((slots[slot] & 0xFFFFFFFF00000000ULL) != tag) continue;
      const std::uint32_t g = static_cast<std::uint32_t>(slots[slot]) - 1;
      const std::string_view word = dictionary[order_[groupStart_[g]]];
      if (word.size() != s.size || !search::canBuildAz(word.data(), word.size(), available.az)) continue;
      std::uint64_t code = 0;
      for (char ch : word) code += weights[static_cast<unsigned char>(ch) - 'a'];
      if (code != s.code) continue;
      for (std::uint32_t p = groupStart_[g]; p < groupStart_[g + 1]; ++p) out.add(score, s.size, order_[p]);
    }
  };

  for (std::uint32_t size = most; size >= lo; --size) {
    const auto bonus = static_cast<std::int64_t>(size) * static_cast<std::int64_t>(size);
    // Every later size is smaller, and its best is lower still.
    if (!out.canEnter(query.bestLetters(size) + bonus, size)) break;
    const std::size_t first = starts[most - size];
    const std::size_t last = starts[most - size + 1];
    // Batches whose slots are fetched before any is read, so that their
    // cache misses overlap.
    constexpr std::size_t kBatch = 8;
    std::array<std::uint64_t, kBatch> mixed{};
    std::array<std::size_t, kBatch> slot{};
    for (std::size_t e = first; e < last; e += kBatch) {
      const std::size_t batch = std::min(kBatch, last - e);
      for (std::size_t k = 0; k < batch; ++k) {
        mixed[k] = mix(bySize[e + k].hash);
        slot[k] = groupLookup(mixed[k]);
        __builtin_prefetch(slots + slot[k]);
      }
      for (std::size_t k = 0; k < batch; ++k) lookUp(bySize[e + k], mixed[k], slot[k]);
    }
  }
}

}  // namespace lexavane::solver
