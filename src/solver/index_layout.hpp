#pragma once

// The search index's layout, private to the index's own sources.
//
// IMPLEMENTATION DETAILS
//
// # Groups and their hash
//
// The words made only of a-z are grouped by their letter counts (the
// anagrams of one multiset form a group). A multiset hashes to the sum,
// modulo 2^64, of one random 64-bit key per letter held (kLetterKeys), so
// that a rack's sub-multisets can be hashed letter by letter as they are
// enumerated; `mix` (a bijection) then spreads that sum over all 64 bits:
//
//   mixed = mix(sum of the letters' keys)
//
//   bit 63                               16 15      0
//   +------------------------------------+---------+
//   | the top 48 bits order a bucket's   | low 16  |
//   | groups; slotOf takes the top 46    |         |
//   +------------------------------------+---------+
//                                    bits 23 to 0: the slot's tag
//
// # The order of the words (Tables::order)
//
// The words come in buckets of one byte length, the longest first. In a
// bucket, the words with letters outside a-z come first, in dictionary
// order; then the a-z words by their letters' score, the highest first,
// and within one score by the top 48 bits of their mixed hash, so that a
// group's words are side by side and groups come in the order of their
// slots. Tables::masks follows the same order, so that every scan streams
// it.
//
// # A slot (one 64-bit word of the table)
//
//   bit 63             40 39          32 31                             0
//   +-------------------+--------------+--------------------------------+
//   | tag: mixed's low  | group size   | the group's first word's place |
//   | 24 bits           | (kLargeGroup:| in order, plus 1 (0: the slot  |
//   |                   | largeGroups) | is free); a group of one word: |
//   |                   |              | its place in the dictionary,   |
//   |                   |              | plus 1                         |
//   +-------------------+--------------+--------------------------------+
//        24 bits             8 bits                32 bits
//
// Most groups hold one word, so most lookups that find a group take its
// word from the slot itself, without a cache miss on Tables::order.
//
// The table has at least a third more slots than groups (and as many more
// as fill the whole pages it takes) and is searched by
// linear probing from slotOf(mixed), a multiply of the top 46 bits of the mixed hash
// by the table's size (so the slot comes from the top bits, and slots
// follow the order of the groups in a bucket).
//
// # Why taking a group on its tag is safe
//
// A lookup walks from its slot to the next free one and takes every group
// whose tag equals the low 24 bits of its own mixed hash, without reading
// the group's words (that would cost two more cache misses per step).
// - It never misses its own group: a group is placed by the same probe
//   sequence, the table is at most three quarters full, so a free slot
//   ends every walk, and the order in which the build's threads claim
//   slots changes where a group lands, never whether the walk passes it.
// - It may take a stranger: the slot choice uses the top bits and the tag
//   the low 24, disjoint for any table below 2^40 slots, so a walk past an
//   occupied slot matches a foreign tag with probability 2^-24. A walk at
//   three quarters full visits about 8.5 slots on average, so about one
//   lookup in two million takes a group it should not. Two multisets whose
//   sums of keys are equal (odds of 2^-64 a pair) have the same mixed hash
//   too; the build gives each its own group, and a lookup takes both.
// - A stranger only adds words, scored as the sub-multiset that found them,
//   so it can only raise the bar for the best `limit`: a word that belongs
//   is left out, or skipped by an early stop, only where a stranger ranks
//   above it, and that stranger is then among the final results. When none
//   of them is a stranger the results are exact; the engine checks them
//   (search::exactResults) and answers by the full scan otherwise.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "solver/search_index.hpp"
#include "support/huge_pages.hpp"

namespace lexavane::solver::index {

inline constexpr int kHashBits = 64;

// The bits of the mixed hash that order a bucket's groups (index_sort.hpp),
// and the ones that choose a slot: the top 46 (slotOf).
inline constexpr int kBitsPerByte = 8;
inline constexpr int kSortedHashBits = 48;
inline constexpr int kSlotHashBits = 46;
inline constexpr int kSlotHashShift = kHashBits - kSlotHashBits;
static_assert(kSortedHashBits % kBitsPerByte == 0 && kSortedHashBits >= kSlotHashBits);

// A slot's fields, from the top.
using Slot = std::uint64_t;
inline constexpr int kSlotTagBits = 24;
inline constexpr int kSlotTagShift = kHashBits - kSlotTagBits;
inline constexpr std::uint64_t kSlotTagMask = (std::uint64_t{1} << kSlotTagBits) - 1;
inline constexpr int kSlotSizeBits = 8;
inline constexpr int kSlotSizeShift = kSlotTagShift - kSlotSizeBits;
// A slot holds a group's size up to this; larger ones are looked up.
inline constexpr std::uint32_t kLargeGroup = (std::uint32_t{1} << kSlotSizeBits) - 1;
inline constexpr int kSlotStartBits = kSlotSizeShift;

static_assert(kSlotStartBits == std::numeric_limits<std::uint32_t>::digits, "a slot's start is a place in order");

// Racks of up to this many letters a-z keep their tables by sub-multiset
// size (a count and a start per size, and one more) on the stack.
inline constexpr std::size_t kStackRackLetters = 64;

// The number of a rack's sub-multisets of each size up to `most`, kept in
// `bySize` (bySize[0] = 1 and the rest 0 before the first letter), is the
// coefficient of that power in the product of (1 + x + ... + x^count) over
// the rack's letters. Multiplies it by one more letter's factor, for sizes
// up to `reach` so far, and gives the new reach.
template <typename Counts>
std::size_t countWithLetter(Counts& bySize, std::size_t reach, std::size_t count, std::size_t most) noexcept {
  reach = std::min(reach + count, most);
  // new[s] = old[s] + old[s - 1] + ... + old[s - count], from running
  // sums: turn bySize into its prefix sums, then take differences.
  for (std::size_t s = 1; s <= reach; ++s) bySize[s] += bySize[s - 1];
  for (std::size_t s = reach; s > count; --s) bySize[s] -= bySize[s - count - 1];
  return reach;
}

// The slots of a table for `groups` groups, at most three quarters full.
constexpr std::size_t slotsFor(std::size_t groups) noexcept { return groups + groups / 3 + 1; }

// splitmix64's finalizer: a bijection of 64-bit values that spreads every
// input bit over the output.
inline constexpr std::uint64_t kSplitMixGamma = 0x9E3779B97F4A7C15ULL;  // 2^64 divided by the golden ratio
inline constexpr std::uint64_t kSplitMixFirstMultiplier = 0xBF58476D1CE4E5B9ULL;
inline constexpr std::uint64_t kSplitMixSecondMultiplier = 0x94D049BB133111EBULL;
inline constexpr int kSplitMixFirstShift = 30;
inline constexpr int kSplitMixSecondShift = 27;
inline constexpr int kSplitMixLastShift = 31;

constexpr std::uint64_t mix(std::uint64_t z) noexcept {
  z = (z ^ (z >> kSplitMixFirstShift)) * kSplitMixFirstMultiplier;
  z = (z ^ (z >> kSplitMixSecondShift)) * kSplitMixSecondMultiplier;
  return z ^ (z >> kSplitMixLastShift);
}

// A key for each letter a-z, from a fixed seed.
constexpr LetterKeys kLetterKeys = [] {
  LetterKeys keys{};
  constexpr std::uint64_t kSeed = 0x6C65786176616E65ULL;  // "lexavane" in ASCII
  std::uint64_t state = kSeed;
  for (std::uint64_t& key : keys) {
    state += kSplitMixGamma;
    key = mix(state);
  }
  return keys;
}();

// The sum of the keys of the letters of `word`, made only of a-z.
inline std::uint64_t azHash(std::string_view word, const LetterKeys& keys) noexcept {
  std::uint64_t sum = 0;
  for (char c : word) sum += keys[static_cast<unsigned char>(c) - 'a'];
  return sum;
}

// The slot a walk for `mixed` starts from: its top bits spread over the
// table by a multiply rather than a modulo.
inline std::size_t slotOf(std::uint64_t mixed, std::size_t slots) noexcept {
  __extension__ using Uint128 = unsigned __int128;
  return static_cast<std::size_t>((static_cast<Uint128>(mixed >> kSlotHashShift) * slots) >> kSlotHashBits);
}

// The slot after `at` on a walk through a table of `slots` slots.
inline std::size_t nextSlot(std::size_t at, std::size_t slots) noexcept { return at + 1 == slots ? 0 : at + 1; }

inline std::uint64_t tagOf(std::uint64_t mixed) noexcept { return mixed & kSlotTagMask; }
inline std::uint64_t slotTag(Slot slot) noexcept { return slot >> kSlotTagShift; }
// The place field of a slot: for a group of one word, the word's place in
// the dictionary; for a larger group, the place in order of its first word.
inline std::uint32_t slotPlace(Slot slot) noexcept { return static_cast<std::uint32_t>(slot) - 1; }
// The size field of a slot: its group's size, or kLargeGroup for a group
// listed in Tables::largeGroups.
inline std::uint32_t slotSize(Slot slot) noexcept {
  return static_cast<std::uint32_t>((slot >> kSlotSizeShift) & kLargeGroup);
}
// Whether a slot's group holds one word (slotPlace is then the word's own).
inline bool slotHoldsOneWord(Slot slot) noexcept { return slotSize(slot) == 1; }

// The slot of a group of `size` words, with `place` as slotPlace gives it.
inline Slot slotValue(std::uint64_t mixed, std::uint32_t place, std::uint32_t size) noexcept {
  return (tagOf(mixed) << kSlotTagShift) | (std::uint64_t{std::min(size, kLargeGroup)} << kSlotSizeShift) |
         (std::uint64_t{place} + 1);
}

// An a-z word of one bucket on its way into the index: its mixed hash,
// its place among the bucket's a-z words before the sorts, and its
// letters' score, whose top bit (kGroupStartBit) marks the first word of
// a group.
struct Hashed {
  std::uint64_t mixed;
  std::uint32_t place;
  std::uint32_t letters;
};
inline constexpr std::uint32_t kGroupStartBit = std::uint32_t{1} << 31;

inline std::uint32_t lettersOf(const Hashed& h) noexcept { return h.letters & ~kGroupStartBit; }

// A zeroed array of trivial values that the kernel may back with huge pages
// (support/huge_pages.hpp): lookups land anywhere in it, and with small
// pages nearly each one would also miss the TLB.
template <class T>
class HugePageArray {
  static_assert(std::is_trivial_v<T>, "the memory comes zeroed and is freed without destructors");

 public:
  HugePageArray() = default;
  explicit HugePageArray(std::size_t count)
      : elements_(static_cast<T*>(allocateHugePages(count * sizeof(T)))), count_(count) {}

  T* data() const noexcept { return elements_.get(); }
  std::size_t size() const noexcept { return count_; }
  T& operator[](std::size_t i) const noexcept { return elements_[i]; }

 private:
  struct Free {
    void operator()(T* elements) const noexcept { freeHugePages(elements); }
  };
  std::unique_ptr<T[], Free> elements_;
  std::size_t count_ = 0;
};

// The words of one byte length: order[start, next bucket's start), the
// words with letters outside a-z first, up to azStart.
struct Bucket {
  std::uint32_t length;
  std::uint32_t start;
  std::uint32_t azStart;
  std::uint32_t firstRun;  // its runs of one letters' score in Tables::runs
};

// The a-z words of a bucket from `start` on (to the next run's start, or
// the next bucket's) whose letters score `letters` together. A bucket's
// runs come the highest score first, so a scan can stop at the first run
// whose words cannot enter the results.
struct ScoreRun {
  std::uint32_t start;
  std::uint32_t letters;
};

// Buckets [first, last) of Tables::buckets.
struct BucketRange {
  std::size_t first;
  std::size_t last;
};

}  // namespace lexavane::solver::index

namespace lexavane::solver {

// What the index holds.
struct SearchIndex::Tables {
  std::vector<index::Bucket> buckets;  // longest first, then an end marker
  std::vector<index::ScoreRun> runs;   // bucket by bucket
  std::vector<std::uint32_t> order;    // each word's place in the dictionary, bucket by bucket, a-z words by group
  std::vector<std::uint32_t> masks;    // the letter mask of each word of order, then padding
  index::HugePageArray<index::Slot> slots;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> largeGroups;  // first word's place, size; sorted
  std::uint32_t longestAz = 0;                                       // the longest word made only of a-z
  LetterKeys letterKeys{};

  // The buckets of lengths lo to hi.
  index::BucketRange bucketsWithin(std::uint32_t lo, std::uint32_t hi) const noexcept;
  // The size of the group in `slot`.
  std::uint32_t groupSize(index::Slot slot) const noexcept;
};

}  // namespace lexavane::solver
