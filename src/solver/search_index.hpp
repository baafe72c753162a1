#pragma once

// What the engine keeps beside the dictionary to answer a search without
// reading all of it, and the two ways of searching with it:
//
// - by sub-multiset: the words made only of a-z are grouped by their letter
//   counts in a hash table, so a rack's sub-multisets can be looked up one
//   by one, the longest first, until no shorter one can enter the results;
// - by length: every word, in buckets of equal byte length from the longest
//   down, scanned bucket by bucket until no shorter bucket can enter.
//
// Both give exactly the results of one pass over the whole dictionary. The
// first wins for short racks, whose sub-multisets are few; the second for
// long ones. `preferSubMultisets` chooses between them from their costs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "solver/dictionary.hpp"
#include "support/huge_pages.hpp"

namespace lexavane::solver {

namespace search {
class Candidates;
class Query;
}  // namespace search

// A zeroed array that the kernel may back with huge pages: lookups land
// anywhere in it, and with small pages nearly each one would also miss the
// TLB. For trivial types.
template <class T>
class HugePageArray {
 public:
  HugePageArray() = default;
  explicit HugePageArray(std::size_t count)
      : words_(static_cast<T*>(allocateHugePages(count * sizeof(T)))), count_(count) {}

  T* data() const noexcept { return words_.get(); }
  std::size_t size() const noexcept { return count_; }
  T& operator[](std::size_t i) const noexcept { return words_[i]; }

 private:
  struct Free {
    void operator()(T* words) const noexcept { freeHugePages(words); }
  };
  std::unique_ptr<T[], Free> words_;
  std::size_t count_ = 0;
};

class SearchIndex {
 public:
  // Racks with more sub-multisets than this (of the lengths a query could
  // use) are searched by length even when the caller asks for the
  // sub-multisets: enumerating them would take more time and memory than
  // any scan.
  static constexpr double kMostSubMultisets = 1 << 16;

  // A slot holds a group's size up to this; larger ones are looked up.
  static constexpr std::uint32_t kLargeGroup = 255;
  static constexpr int kSizeShift = 32;

  SearchIndex() = default;
  // The index of `dictionary`, built on up to `workers` threads. It holds
  // word numbers, so every search must be given that same dictionary.
  explicit SearchIndex(const Dictionary& dictionary, unsigned workers = 1);

  // Add to `out` every word of the query's length bounds that its rack can
  // build, leaving out at most words that cannot rank among the best
  // query.limit(). The query must not be empty.
  //
  // findBySubMultisets takes a group on its letter hash without reading its
  // words, so on a hash collision it may also add words the rack cannot
  // build, with the sub-multiset's score. Such words only ever raise the
  // bar for entering the best `limit`, so when none of them ends up among
  // the best the results are exact; the caller checks those
  // (search::exactResults) and otherwise searches again by another path.
  void findBySubMultisets(const Dictionary& dictionary, const search::Query& query, search::Candidates& out) const;
  void findByLength(const Dictionary& dictionary, const search::Query& query, search::Candidates& out) const;

  // Whether looking up the rack's sub-multisets is expected to cost less
  // than scanning the words of the query's lengths.
  bool preferSubMultisets(const search::Query& query) const;

  // The number of the rack's sub-multisets that the lookup would enumerate.
  double subMultisetCount(const search::Query& query) const;

 private:
  // The words of one byte length: order_[start, next bucket's start), the
  // words with letters outside a-z first, up to azStart.
  struct Bucket {
    std::uint32_t length;
    std::uint32_t start;
    std::uint32_t azStart;
  };
  struct Range {
    std::size_t first;  // index into buckets_
    std::size_t last;   // one past
  };

  Range bucketsWithin(std::uint32_t lo, std::uint32_t hi) const noexcept;
  std::size_t groupLookup(std::uint64_t mixed) const noexcept;
  // The size of the group in `slot`.
  std::uint32_t groupSize(std::uint64_t slot) const noexcept;

  std::vector<Bucket> buckets_;         // longest first, then an end marker
  std::vector<std::uint32_t> order_;    // word numbers, bucket by bucket, a-z words by group
  std::vector<std::uint16_t> filters_;  // the pre-filter mask of each word of order_
  std::vector<std::uint32_t> masks_;    // the letter mask of each word of order_, for the scan to stream
  HugePageArray<std::uint64_t> slots_;  // see slotValue in the source
  std::vector<std::pair<std::uint32_t, std::uint32_t>> largeGroups_;  // first word's place, size
  std::uint32_t longestAz_ = 0;                                       // the longest word made only of a-z
};

}  // namespace lexavane::solver
