// Building the index: the words placed in their length buckets, each
// bucket's a-z words sorted into groups, the groups put in the slots.
//
// The build's memory beyond what the index keeps is what the buckets being
// sorted at the same moment need, 32 bytes per a-z word of those buckets,
// freed as each bucket is done (and those buckets hold at most half of the
// a-z words, or one bucket alone), and 4 bytes per group until the slots
// are filled.

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "solver/index_layout.hpp"
#include "solver/index_sort.hpp"
#include "solver/mapped_memory.hpp"
#include "solver/parallel.hpp"
#include "solver/search_index.hpp"
#include "solver/search_kernels.hpp"
#include "support/huge_pages.hpp"

namespace lexavane::solver {
namespace {

using index::Hashed;

// A small list is indexed sooner than helper threads start.
constexpr std::size_t kWordsPerHelper = std::size_t{1} << 16;
// The words, or groups, of one task.
constexpr std::size_t kChunk = std::size_t{1} << 15;
// A table never smaller than this.
constexpr std::size_t kFewestSlots = 16;

// The words of one byte length: order[start, end), those with letters
// outside a-z first, up to azStart.
struct Segment {
  std::uint32_t length;
  std::size_t start;
  std::size_t azStart;
  std::size_t end;
};

// Per length, the words with other letters and the a-z ones.
using Split = std::array<std::uint32_t, 2>;
constexpr std::size_t kOthers = 0;
constexpr std::size_t kAz = 1;

bool onlyAz(std::uint32_t mask) noexcept { return (mask & Dictionary::kOtherLettersBit) == 0; }

std::size_t chunksOf(std::size_t n) { return (n + kChunk - 1) / kChunk; }

// Per chunk of the dictionary, per length, a count of its words of each
// kind, which then becomes where the chunk puts its next word of that
// length and kind.
using ChunkPlaces = std::vector<std::vector<Split>>;

ChunkPlaces countByLength(const Dictionary& dictionary, std::span<const std::uint32_t> masks, unsigned workers) {
  const std::size_t n = dictionary.size();
  ChunkPlaces places(chunksOf(n));
  runTasks(places.size(), workers, [&](std::size_t chunk) {
    std::vector<Split>& counts = places[chunk];
    for (std::size_t i = chunk * kChunk; i < std::min(n, (chunk + 1) * kChunk); ++i) {
      const std::size_t length = dictionary.lengthOf(i);
      if (counts.size() <= length) counts.resize(length + 1, Split{});
      ++counts[length][onlyAz(masks[i]) ? kAz : kOthers];
    }
  });
  return places;
}

// Turns the counts into places: the longest length first, in each length
// the words with other letters first, each kind chunk by chunk. Returns
// the buckets.
std::vector<Segment> placesOf(ChunkPlaces& places) {
  std::size_t longest = 0;
  for (const auto& counts : places) longest = std::max(longest, counts.size());
  std::vector<Segment> segments;
  std::size_t sum = 0;
  for (std::size_t length = longest; length-- > 0;) {
    Segment segment{static_cast<std::uint32_t>(length), sum, sum, sum};
    for (const std::size_t kind : {kOthers, kAz}) {
      if (kind == kAz) segment.azStart = sum;
      for (auto& counts : places) {
        if (length >= counts.size()) continue;
        const std::size_t count = counts[length][kind];
        counts[length][kind] = static_cast<std::uint32_t>(sum);
        sum += count;
      }
    }
    segment.end = sum;
    if (segment.end > segment.start) segments.push_back(segment);
  }
  return segments;
}

// Places every word in its length's bucket of t.order, with its mask: the
// words with other letters at the head of the bucket, then the a-z ones,
// each in dictionary order. Returns the buckets, the longest first.
std::vector<Segment> placeByLength(const Dictionary& dictionary, std::span<const std::uint32_t> masks,
                                   SearchIndex::Tables& t, unsigned workers) {
  const std::size_t n = dictionary.size();
  ChunkPlaces places = countByLength(dictionary, masks, workers);
  std::vector<Segment> segments = placesOf(places);
  t.order.resize(n);
  // A block of masks read from the last word on stays inside the array.
  t.masks.resize(n + search::kBlockWords - 1, ~std::uint32_t{0});
  runTasks(places.size(), workers, [&](std::size_t chunk) {
    std::vector<Split>& place = places[chunk];
    for (std::size_t i = chunk * kChunk; i < std::min(n, (chunk + 1) * kChunk); ++i) {
      const std::uint32_t mask = masks[i];
      const std::size_t p = place[dictionary.lengthOf(i)][onlyAz(mask) ? kAz : kOthers]++;
      t.order[p] = static_cast<std::uint32_t>(i);
      t.masks[p] = mask;
    }
  });
  return segments;
}

using LetterCountsAz = std::array<std::uint32_t, std::tuple_size_v<LetterKeys>>;

LetterCountsAz azCounts(std::string_view word) noexcept {
  LetterCountsAz counts{};
  for (char c : word) ++counts[static_cast<unsigned char>(c) - 'a'];
  return counts;
}

// What one bucket adds to the tables: its runs, and where each of its
// groups starts in order (a group ends where the next one, or the bucket,
// does). The slots' hashes are computed again from the words, which costs
// less than keeping 8 bytes for every group until the slots are filled.
struct Grouped {
  std::vector<index::ScoreRun> runs;
  std::vector<std::uint32_t> starts;
  std::uint32_t end = 0;
  std::uint32_t length = 0;  // of its words

  std::uint32_t sizeOf(std::size_t g) const noexcept {
    return (g + 1 < starts.size() ? starts[g + 1] : end) - starts[g];
  }
};

// Marks the first word of each group among `items`, sorted by hash: a run
// of one mixed hash is one group, unless a collision of the hash put words
// of other letters in it; such a run is split by its letters.
void markGroups(const Dictionary& dictionary, const std::uint32_t* order, std::span<Hashed> items) {
  Dictionary::WordBuffer buffer(dictionary);
  const auto countsOf = [&](const Hashed& h) { return azCounts(dictionary.read(order[h.place], buffer)); };
  for (std::size_t g = 0; g < items.size();) {
    std::size_t end = g + 1;
    while (end < items.size() && items[end].mixed == items[g].mixed) ++end;
    const auto run = items.subspan(g, end - g);
    const LetterCountsAz first = countsOf(run.front());
    if (!std::all_of(run.begin() + 1, run.end(), [&](const Hashed& h) { return countsOf(h) == first; })) {
      std::stable_sort(run.begin(), run.end(),
                       [&](const Hashed& a, const Hashed& b) { return countsOf(a) < countsOf(b); });
      for (std::size_t k = 1; k < run.size(); ++k) {
        if (countsOf(run[k]) != countsOf(run[k - 1])) run[k].letters |= index::kGroupStartBit;
      }
    }
    run.front().letters |= index::kGroupStartBit;
    g = end;
  }
}

// Sorts the a-z words of one bucket into their groups, writes them to the
// tables in that order, and returns the bucket's runs and groups.
Grouped groupSegment(const Dictionary& dictionary, SearchIndex::Tables& t, const Segment& segment) {
  const std::size_t count = segment.end - segment.azStart;
  Grouped out;
  if (count == 0) return out;
  std::uint32_t* order = t.order.data() + segment.azStart;
  MappedVector<Hashed> items(count);
  Dictionary::WordBuffer buffer(dictionary);
  for (std::size_t k = 0; k < count; ++k) {
    // The bucket's words are still in the dictionary's order here, so
    // most share their block with the word before.
    const std::string_view word = dictionary.read(order[k], buffer);
    const std::int64_t letters = azScore(word.data(), word.size()) - score(0, word.size());
    items[k] = {index::mix(index::azHash(word, t.letterKeys)), static_cast<std::uint32_t>(k),
                static_cast<std::uint32_t>(letters)};
  }
  {
    MappedVector<Hashed> scratch(count);
    index::sortByHash(items.data(), scratch.data(), count);
    markGroups(dictionary, order, items);
    // A group is one multiset, so one score: it stays whole.
    index::sortByLetters(items.data(), scratch.data(), count);
  }
  {
    const MappedVector<std::uint32_t> words(order, order + count);
    std::uint32_t* masks = t.masks.data() + segment.azStart;
    const MappedVector<std::uint32_t> wordMasks(masks, masks + count);
    for (std::size_t q = 0; q < count; ++q) {
      order[q] = words[items[q].place];
      masks[q] = wordMasks[items[q].place];
    }
  }
  for (std::size_t q = 0; q < count; ++q) {
    const auto at = static_cast<std::uint32_t>(segment.azStart + q);
    if (q == 0 || index::lettersOf(items[q]) != index::lettersOf(items[q - 1])) {
      out.runs.push_back({at, index::lettersOf(items[q])});
    }
    if ((items[q].letters & index::kGroupStartBit) != 0) out.starts.push_back(at);
  }
  out.end = static_cast<std::uint32_t>(segment.end);
  out.length = segment.length;
  return out;
}

// The a-z words that the buckets being sorted at one time may hold
// together, as a share of all of them: the build's buffers then stay
// within 32 bytes times that share of the a-z words, however many threads
// sort.
constexpr std::size_t kSortedAtOnceShare = 2;

// Hands out the buckets to sort, the largest first, so that the last task
// to end is a short one, while the a-z words of the buckets being sorted
// stay within a budget. A thread that finds no bucket within the budget
// takes a smaller one that is, or waits; a bucket larger than the budget
// is sorted once nothing else is.
class BucketQueue {
 public:
  BucketQueue(std::vector<std::size_t> sizes, std::size_t budget) : sizes_(std::move(sizes)), budget_(budget) {
    for (std::size_t s = 0; s < sizes_.size(); ++s) left_.push_back(s);
    std::stable_sort(left_.begin(), left_.end(), [&](std::size_t a, std::size_t b) { return sizes_[a] > sizes_[b]; });
  }

  // The next bucket to sort, or none when all are taken.
  std::optional<std::size_t> take() {
    std::unique_lock lock(mutex_);
    while (true) {
      if (left_.empty()) return std::nullopt;
      const auto fits = std::find_if(left_.begin(), left_.end(),
                                     [&](std::size_t s) { return running_ == 0 || running_ + sizes_[s] <= budget_; });
      if (fits != left_.end()) {
        const std::size_t s = *fits;
        left_.erase(fits);
        running_ += sizes_[s];
        return s;
      }
      done_.wait(lock);
    }
  }

  void finished(std::size_t bucket) {
    {
      const std::lock_guard lock(mutex_);
      running_ -= sizes_[bucket];
    }
    done_.notify_all();
  }

 private:
  std::vector<std::size_t> sizes_;
  std::size_t budget_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::size_t> left_;  // the largest first
  std::size_t running_ = 0;
};

// Every bucket's groups.
std::vector<Grouped> groupWords(const Dictionary& dictionary, SearchIndex::Tables& t,
                                const std::vector<Segment>& segments, unsigned workers) {
  std::vector<std::size_t> azWords(segments.size());
  std::size_t allAz = 0;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    azWords[s] = segments[s].end - segments[s].azStart;
    allAz += azWords[s];
  }
  BucketQueue queue(std::move(azWords), allAz / kSortedAtOnceShare);
  std::vector<Grouped> grouped(segments.size());
  runTasks(workers, workers, [&](std::size_t /*worker*/) {
    while (const std::optional<std::size_t> s = queue.take()) {
      grouped[*s] = groupSegment(dictionary, t, segments[*s]);
      queue.finished(*s);
    }
  });
  return grouped;
}

// The buckets, their runs and the large groups, from every bucket's groups.
void collectBuckets(const Dictionary& dictionary, SearchIndex::Tables& t, const std::vector<Segment>& segments,
                    std::vector<Grouped>& grouped) {
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const Segment& segment = segments[s];
    Grouped& g = grouped[s];
    t.buckets.push_back({segment.length, static_cast<std::uint32_t>(segment.start),
                         static_cast<std::uint32_t>(segment.azStart), static_cast<std::uint32_t>(t.runs.size())});
    t.runs.insert(t.runs.end(), g.runs.begin(), g.runs.end());
    std::vector<index::ScoreRun>().swap(g.runs);
    if (segment.azStart < segment.end) t.longestAz = std::max(t.longestAz, segment.length);
    for (std::size_t k = 0; k < g.starts.size(); ++k) {
      if (g.sizeOf(k) >= index::kLargeGroup) t.largeGroups.emplace_back(g.starts[k], g.sizeOf(k));
    }
  }
  const auto n = static_cast<std::uint32_t>(dictionary.size());
  t.buckets.push_back({0, n, n, static_cast<std::uint32_t>(t.runs.size())});
  std::sort(t.largeGroups.begin(), t.largeGroups.end());
}

// Open addressing, linear probing, at most three quarters full, filled from
// every thread at once: a slot is claimed by compare-and-swap, and the
// order of claims changes where a group lands, never whether a lookup
// finds it.
void fillSlots(const Dictionary& dictionary, SearchIndex::Tables& t, const std::vector<Grouped>& grouped,
               unsigned workers) {
  // Each task's bucket and its first group.
  std::vector<std::pair<std::size_t, std::size_t>> tasks;
  std::size_t groups = 0;
  for (std::size_t s = 0; s < grouped.size(); ++s) {
    groups += grouped[s].starts.size();
    for (std::size_t k = 0; k < grouped[s].starts.size(); k += kChunk) tasks.emplace_back(s, k);
  }
  // The table takes whole pages, so the slots fill them: a table less full
  // ends a lookup's walk sooner, at no cost in memory.
  const std::size_t fewest = std::max(kFewestSlots, index::slotsFor(groups));
  t.slots = index::HugePageArray<index::Slot>(hugePagesSize(fewest * sizeof(index::Slot)) / sizeof(index::Slot));
  const std::size_t slotCount = t.slots.size();
  runTasks(tasks.size(), workers, [&](std::size_t task) {
    const Grouped& bucket = grouped[tasks[task].first];
    const std::size_t first = tasks[task].second;
    Dictionary::WordBuffer buffer(dictionary);
    for (std::size_t k = first; k < std::min(bucket.starts.size(), first + kChunk); ++k) {
      const std::uint32_t start = bucket.starts[k];
      const std::uint32_t firstWord = t.order[start];
      const std::string_view word = dictionary.read(firstWord, buffer);
      const std::uint64_t mixed = index::mix(index::azHash(word, t.letterKeys));
      const std::uint32_t size = bucket.sizeOf(k);
      const index::Slot value = index::slotValue(mixed, size == 1 ? firstWord : start, size);
      for (std::size_t s = index::slotOf(mixed, slotCount);; s = index::nextSlot(s, slotCount)) {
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
    : SearchIndex(dictionary, dictionary.masks(), workers, letterKeys) {}

SearchIndex::SearchIndex(const Dictionary& dictionary, std::span<const std::uint32_t> masks, unsigned workers,
                         const LetterKeys& letterKeys)
    : tables_(std::make_unique<Tables>()) {
  Tables& t = *tables_;
  t.letterKeys = letterKeys;
  if (dictionary.size() < kWordsPerHelper) workers = 1;
  std::vector<std::uint32_t> computed;
  if (masks.size() != dictionary.size()) {
    computed = dictionary.computeMasks();
    masks = computed;
  }
  const std::vector<Segment> segments = placeByLength(dictionary, masks, t, workers);
  std::vector<Grouped> grouped = groupWords(dictionary, t, segments, workers);
  collectBuckets(dictionary, t, segments, grouped);
  fillSlots(dictionary, t, grouped, workers);
}

}  // namespace lexavane::solver
