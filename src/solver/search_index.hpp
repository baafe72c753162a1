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
// long ones. `plan` chooses between them from their costs. Once built, the
// index also answers the full scan, every word of the query's lengths in
// its own order, so that the dictionary need not keep its letter masks.
//
// The layout of the index is drawn in index_layout.hpp; the sources are
// index_build.cpp (building it), length_scan.cpp, sub_multisets.cpp and
// search_plan.cpp (the cost model).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "solver/dictionary.hpp"
#include "solver/scoring.hpp"

namespace lexavane::solver {

namespace search {
class Candidates;
class Query;
}  // namespace search

// The key that each letter a-z adds to a multiset's hash.
using LetterKeys = std::array<std::uint64_t, kLettersAz>;

class SearchIndex {
 public:
  // Racks with more sub-multisets than this (of the lengths a query could
  // use) are searched by length even when the caller asks for the
  // sub-multisets: enumerating them would take more time and memory than
  // any scan.
  static constexpr double kMostSubMultisets = 1 << 16;

  // How the planner would search a query.
  struct Plan {
    // The number of the rack's sub-multisets that a lookup would
    // enumerate, counted up to just past kMostSubMultisets; with
    // Counting::kUntilTheScanWins, up to just past where the scan wins,
    // or a bound of it when that bound is below.
    double subMultisets = 0;
    // Whether looking them up is expected to cost less than scanning the
    // words of the query's lengths.
    bool bySubMultisets = false;
  };

  // The keys a-z the index hashes with, unless a test gives others.
  static const LetterKeys& defaultLetterKeys() noexcept;

  SearchIndex();
  // The index of `dictionary`, built on up to `workers` threads. It holds
  // the words' places in it, so every search must be given that same
  // dictionary. Tests
  // pass `letterKeys` with two letters of one key to force hash collisions.
  explicit SearchIndex(const Dictionary& dictionary, unsigned workers = 1,
                       const LetterKeys& letterKeys = defaultLetterKeys());
  // The same, from the letter masks of its words, taken out of it (empty:
  // they are computed first).
  SearchIndex(const Dictionary& dictionary, std::span<const std::uint32_t> masks, unsigned workers,
              const LetterKeys& letterKeys = defaultLetterKeys());
  SearchIndex(SearchIndex&& other) noexcept;
  SearchIndex& operator=(SearchIndex&& other) noexcept;
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;
  ~SearchIndex();

  // How far plan() counts the sub-multisets: in full, up to just past
  // kMostSubMultisets, as looking them up needs; or only until the scan
  // is sure to cost less, as choosing between the two needs.
  enum class Counting { kInFull, kUntilTheScanWins };

  // The plan for a query that is not empty.
  Plan plan(const search::Query& query, Counting counting = Counting::kInFull) const;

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
  // It scans by length instead when `plan` counts too many sub-multisets.
  void findBySubMultisets(const Dictionary& dictionary, const search::Query& query, const Plan& plan,
                          search::Candidates& out) const;
  void findByLength(const Dictionary& dictionary, const search::Query& query, search::Candidates& out) const;
  // Every word of the query's length bounds, with no early stop: what the
  // full scan of the dictionary finds, in the index's order, which skips
  // the other lengths. For Candidates that never stop.
  void findByFullScan(const Dictionary& dictionary, const search::Query& query, search::Candidates& out) const;

  // What the index holds, drawn and defined in index_layout.hpp.
  struct Tables;

 private:
  std::unique_ptr<Tables> tables_;
};

}  // namespace lexavane::solver
