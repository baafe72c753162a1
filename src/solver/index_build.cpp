#include <algorithm>
#include <atomic>
#include <span>
#include <utility>
#include <vector>

#include "solver/index_layout.hpp"
#include "solver/index_sort.hpp"
#include "solver/parallel.hpp"
#include "solver/search_index.hpp"

namespace lexavane::solver {
namespace {

using index::Keyed;

// A small list is indexed sooner than helper threads start.
constexpr std::size_t kWordsPerHelper = std::size_t{1} << 16;
// The words, or groups, of one task.
constexpr std::size_t kChunk = std::size_t{1} << 15;
// A table never smaller than this.
constexpr std::size_t kFewestSlots = 16;

// Words [start, end) of the words sorted by length: one length's.
struct Segment {
  std::size_t start;
  std::size_t end;
};

// Each word's sort key, and how many words have each key length.
struct KeyedWords {
  std::vector<Keyed> keyed;
  std::vector<std::uint32_t> lengthCounts;
};

KeyedWords keyWords(const Dictionary& dictionary, unsigned workers, const LetterKeys& letterKeys) {
  const std::size_t n = dictionary.size();
  const std::span<const std::uint32_t> offsets = dictionary.offsets();
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  KeyedWords out{std::vector<Keyed>(n), {}};
  std::vector<std::vector<std::uint32_t>> lengthCounts(chunks);
  runTasks(chunks, workers, [&](std::size_t chunk) {
    std::vector<std::uint32_t>& counts = lengthCounts[chunk];
    for (std::size_t i = chunk * kChunk; i < std::min(n, (chunk + 1) * kChunk); ++i) {
      const std::uint64_t length = std::min<std::uint64_t>(offsets[i + 1] - offsets[i], index::kLongestKeyLength);
      Keyed k{(index::kLongestKeyLength - length) << index::kKeyLengthShift, static_cast<std::uint32_t>(i), 0};
      if ((dictionary.mask(i) & Dictionary::kOtherLettersBit) == 0) {
        const std::uint64_t mixed = index::mix(index::azHash(dictionary[i], letterKeys));
        k.key |= index::kKeyAzBit | (mixed >> index::kKeyHashShift);
        k.tag = static_cast<std::uint32_t>(mixed);
      }
      out.keyed[i] = k;
      if (counts.size() <= length) counts.resize(length + 1, 0);
      ++counts[length];
    }
  });
  for (const auto& counts : lengthCounts) {
    if (out.lengthCounts.size() < counts.size()) out.lengthCounts.resize(counts.size(), 0);
    for (std::size_t l = 0; l < counts.size(); ++l) out.lengthCounts[l] += counts[l];
  }
  return out;
}

// `keyed` in `byLength` by key length, the longest first, in dictionary
// order within a length; returns each length's segment.
std::vector<Segment> orderByLength(const std::vector<Keyed>& keyed, std::vector<std::uint32_t> place,
                                   std::vector<Keyed>& byLength) {
  std::vector<Segment> segments;
  std::uint32_t sum = 0;
  for (std::size_t l = place.size(); l-- > 0;) {
    const std::uint32_t count = place[l];
    place[l] = sum;
    if (count > 0) segments.push_back({sum, sum + count});
    sum += count;
  }
  byLength.resize(keyed.size());
  for (const Keyed& k : keyed) byLength[place[index::kLongestKeyLength - (k.key >> index::kKeyLengthShift)]++] = k;
  return segments;
}

// Words of kLongestKeyLength bytes or more share one key length, the first:
// orders them by their real length, and gives each real length a segment.
void splitClampedLengths(const Dictionary& dictionary, std::vector<Keyed>& byLength, std::vector<Segment>& segments) {
  if (segments.empty() || (byLength[segments.front().start].key >> index::kKeyLengthShift) != 0) return;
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

// One group of equal letter counts that a slot names.
struct Named {
  std::size_t start;  // its entry in Grouped::starts
  std::uint64_t mixed;
};
// The groups of one length. Its words with other letters form a group too,
// one that no slot names, so that every group ends where the next begins.
struct Grouped {
  std::size_t azStart;
  std::vector<index::ScoreRun> runs;
  std::vector<std::size_t> starts;  // of every group, the unnamed one first
  std::vector<Named> named;
};

using LetterCountsAz = std::array<std::uint32_t, std::tuple_size_v<LetterKeys>>;

LetterCountsAz azCounts(std::string_view word) noexcept {
  LetterCountsAz counts{};
  for (char c : word) ++counts[static_cast<unsigned char>(c) - 'a'];
  return counts;
}

void placeWords(const Dictionary& dictionary, SearchIndex::Tables& t, std::size_t from, std::size_t to) {
  for (std::size_t q = from; q < to; ++q) {
    t.filters[q] = dictionary.filters()[t.order[q]];
    t.masks[q] = dictionary.mask(t.order[q]);
  }
}

// The groups of the words order[first, last), whose letters share one
// mixed hash. Equal hashes nearly always mean equal letters; where a
// collision says otherwise, the run is split by its letters.
void groupRun(const Dictionary& dictionary, SearchIndex::Tables& t, std::uint64_t mixed, std::size_t first,
              std::size_t last, Grouped& out) {
  std::uint32_t* order = t.order.data();
  const auto sameLetters = [&] {
    const auto counts = azCounts(dictionary[order[first]]);
    return std::all_of(order + first + 1, order + last,
                       [&](std::uint32_t i) { return azCounts(dictionary[i]) == counts; });
  };
  if (last - first == 1 || sameLetters()) {
    out.named.push_back({out.starts.size(), mixed});
    out.starts.push_back(first);
    return;
  }
  std::stable_sort(order + first, order + last,
                   [&](std::uint32_t a, std::uint32_t b) { return azCounts(dictionary[a]) < azCounts(dictionary[b]); });
  placeWords(dictionary, t, first, last);
  for (std::size_t q = first; q < last;) {
    const auto groupCounts = azCounts(dictionary[order[q]]);
    out.named.push_back({out.starts.size(), mixed});
    out.starts.push_back(q);
    while (q < last && azCounts(dictionary[order[q]]) == groupCounts) ++q;
  }
}

// Sorts one length's words by hash, places them in the tables and finds
// their groups.
Grouped groupSegment(const Dictionary& dictionary, SearchIndex::Tables& t, Keyed* byLength, Keyed* scratch,
                     Segment segment) {
  const auto [start, end] = segment;
  index::sortByHash(byLength + start, scratch + start, end - start);
  Grouped out;
  std::size_t azStart = start;
  while (azStart < end && (byLength[azStart].key & index::kKeyAzBit) == 0) ++azStart;
  out.azStart = azStart;
  // The a-z words by their letters' score, the highest first, in hash
  // order within a score: a group (one multiset, so one score) stays whole.
  {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> byScore;  // letters' score, place
    byScore.reserve(end - azStart);
    for (std::size_t p = azStart; p < end; ++p) {
      const std::string_view word = dictionary[byLength[p].index];
      const std::int64_t letters = azScore(word.data(), word.size()) - score(0, word.size());
      byScore.emplace_back(static_cast<std::uint32_t>(letters), static_cast<std::uint32_t>(p));
    }
    std::stable_sort(byScore.begin(), byScore.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t k = 0; k < byScore.size(); ++k) scratch[azStart + k] = byLength[byScore[k].second];
    std::copy(scratch + azStart, scratch + end, byLength + azStart);
    for (std::size_t k = 0; k < byScore.size(); ++k) {
      if (k == 0 || byScore[k].first != byScore[k - 1].first) {
        out.runs.push_back({static_cast<std::uint32_t>(azStart + k), byScore[k].first});
      }
    }
  }
  for (std::size_t p = start; p < end; ++p) t.order[p] = byLength[p].index;
  placeWords(dictionary, t, start, end);
  out.starts.push_back(start);
  for (std::size_t g = azStart; g < end;) {
    std::size_t runEnd = g + 1;
    while (runEnd < end && byLength[runEnd].key == byLength[g].key && byLength[runEnd].tag == byLength[g].tag) {
      ++runEnd;
    }
    groupRun(dictionary, t, index::mixedOf(byLength[g]), g, runEnd, out);
    g = runEnd;
  }
  return out;
}

// Every length's groups, side by side, the largest lengths first.
std::vector<Grouped> groupWords(const Dictionary& dictionary, SearchIndex::Tables& t, std::vector<Keyed>& byLength,
                                std::vector<Keyed>& scratch, const std::vector<Segment>& segments, unsigned workers) {
  const std::size_t n = byLength.size();
  t.order.resize(n);
  t.filters.resize(n);
  t.masks.resize(n);
  std::vector<std::size_t> bySize(segments.size());
  for (std::size_t s = 0; s < segments.size(); ++s) bySize[s] = s;
  std::sort(bySize.begin(), bySize.end(), [&](std::size_t a, std::size_t b) {
    return segments[a].end - segments[a].start > segments[b].end - segments[b].start;
  });
  std::vector<Grouped> grouped(segments.size());
  runTasks(segments.size(), workers, [&](std::size_t task) {
    const std::size_t s = bySize[task];
    grouped[s] = groupSegment(dictionary, t, byLength.data(), scratch.data(), segments[s]);
  });
  return grouped;
}

// A group on its way into a slot.
struct Slotted {
  std::uint64_t mixed;
  std::uint32_t start;
  std::uint32_t size;
};

// The buckets, the large groups and every named group, for the slots.
std::vector<Slotted> collectGroups(const Dictionary& dictionary, SearchIndex::Tables& t,
                                   const std::vector<Segment>& segments, const std::vector<Grouped>& grouped) {
  std::size_t namedCount = 0;
  for (const Grouped& g : grouped) namedCount += g.named.size();
  std::vector<Slotted> named;
  named.reserve(namedCount);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const Grouped& g = grouped[s];
    const auto length = static_cast<std::uint32_t>(dictionary[t.order[segments[s].start]].size());
    t.buckets.push_back({length, static_cast<std::uint32_t>(segments[s].start), static_cast<std::uint32_t>(g.azStart),
                         static_cast<std::uint32_t>(t.runs.size())});
    t.runs.insert(t.runs.end(), g.runs.begin(), g.runs.end());
    if (g.azStart < segments[s].end) t.longestAz = std::max(t.longestAz, length);
    for (const Named& m : g.named) {
      const std::size_t start = g.starts[m.start];
      const std::size_t end = m.start + 1 < g.starts.size() ? g.starts[m.start + 1] : segments[s].end;
      named.push_back({m.mixed, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)});
      if (end - start >= index::kLargeGroup) {
        t.largeGroups.emplace_back(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start));
      }
    }
  }
  const auto n = static_cast<std::uint32_t>(dictionary.size());
  t.buckets.push_back({0, n, n, static_cast<std::uint32_t>(t.runs.size())});
  std::sort(t.largeGroups.begin(), t.largeGroups.end());
  return named;
}

// Open addressing, linear probing, at most three quarters full, filled from
// every thread at once: a slot is claimed by compare-and-swap, and the
// order of claims changes where a group lands, never whether a lookup
// finds it.
void fillSlots(SearchIndex::Tables& t, const std::vector<Slotted>& named, unsigned workers) {
  t.slots = index::HugePageArray<index::Slot>(std::max(kFewestSlots, index::slotsFor(named.size())));
  const std::size_t slotCount = t.slots.size();
  const std::size_t chunks = (named.size() + kChunk - 1) / kChunk;
  runTasks(chunks, workers, [&](std::size_t chunk) {
    for (std::size_t k = chunk * kChunk; k < std::min(named.size(), (chunk + 1) * kChunk); ++k) {
      const Slotted& g = named[k];
      const index::Slot value = index::slotValue(g.mixed, g.start, g.size);
      for (std::size_t s = index::slotOf(g.mixed, slotCount);; s = index::nextSlot(s, slotCount)) {
        index::Slot expected = 0;
        if (std::atomic_ref<index::Slot>(t.slots[s]).compare_exchange_strong(expected, value)) break;
      }
    }
  });
}

}  // namespace

const LetterKeys& SearchIndex::defaultLetterKeys() noexcept { return index::kLetterKeys; }

SearchIndex::SearchIndex() = default;
SearchIndex::SearchIndex(SearchIndex&& other) noexcept = default;
SearchIndex& SearchIndex::operator=(SearchIndex&& other) noexcept = default;
SearchIndex::~SearchIndex() = default;

SearchIndex::SearchIndex(const Dictionary& dictionary, unsigned workers, const LetterKeys& letterKeys)
    : tables_(std::make_unique<Tables>()) {
  Tables& t = *tables_;
  t.letterKeys = letterKeys;
  if (dictionary.size() < kWordsPerHelper) workers = 1;
  KeyedWords words = keyWords(dictionary, workers, letterKeys);
  std::vector<Keyed> byLength;
  std::vector<Segment> segments = orderByLength(words.keyed, std::move(words.lengthCounts), byLength);
  splitClampedLengths(dictionary, byLength, segments);
  // The keys in dictionary order now serve as the sort's scratch space.
  std::vector<Grouped> grouped = groupWords(dictionary, t, byLength, words.keyed, segments, workers);
  std::vector<Keyed>().swap(byLength);
  std::vector<Keyed>().swap(words.keyed);
  const std::vector<Slotted> named = collectGroups(dictionary, t, segments, grouped);
  std::vector<Grouped>().swap(grouped);
  fillSlots(t, named, workers);
}

}  // namespace lexavane::solver
