#include "solver/candidates.hpp"

#include <algorithm>
#include <cassert>
#include <string>

#include "solver/letter_counts.hpp"
#include "solver/query.hpp"
#include "solver/scoring.hpp"

namespace lexavane::solver::search {
namespace {

// A search that needed more candidates than this gives its buffer back.
constexpr std::size_t kKeptCandidates = 4096;

// Ranking by insertion gives up past this many moves for each candidate,
// for a partial sort.
constexpr std::size_t kInsertionMovesPer = 2;

// A limit past this can never stop a search early on a real list, nor keep
// many matches out, so the limit-th best is not tracked.
constexpr std::size_t kMostTracked = std::size_t{1} << 16;

thread_local std::vector<Candidate> threadList;
thread_local std::vector<Candidate> threadWorst;
#ifndef NDEBUG
thread_local bool threadHasCandidates = false;
#endif

// The orders are passed to the heap functions and the sort as objects, not
// as pointers to functions, so that they are inlined.

// Puts the worst (score, length) on top of the heap.
struct BetterScoreOrLength {
  bool operator()(const Candidate& left, const Candidate& right) const noexcept {
    if (left.score != right.score) return left.score > right.score;
    return left.length > right.length;
  }
};

struct Ranked {
  bool operator()(const Candidate& left, const Candidate& right) const noexcept { return ranksBefore(left, right); }
};

// Ranks `list` whole by insertion, unless that takes more than a few moves
// for each entry: then it stops, with `list` in some order, and says so.
bool rankedByInsertion(std::vector<Candidate>& list) noexcept {
  std::size_t movesLeft = kInsertionMovesPer * list.size();
  for (std::size_t i = 1; i < list.size(); ++i) {
    const Candidate c = list[i];
    std::size_t j = i;
    for (; j > 0 && ranksBefore(c, list[j - 1]); --j) {
      if (movesLeft-- == 0) {
        list[j] = c;
        return false;
      }
      list[j] = list[j - 1];
    }
    list[j] = c;
  }
  return true;
}

// What the check of one result found: the word is built by the rack and
// scores as listed, or not, or it holds a letter outside a-z.
enum class AzCheck { kHolds, kFails, kNotAz };

// Tests a word that may be made of a-z only, in one pass: the letters it
// uses against the rack's counts, and its score. A count that runs out
// fails the word whatever its other letters are.
AzCheck checkAz(const char* word, std::size_t length, const CountsAz& available, std::int64_t listed) noexcept {
  CountsAz left = available;
  std::int64_t letters = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // Below 'a' wraps around to a large value.
    const unsigned letter = static_cast<unsigned char>(word[i]) - unsigned{'a'};
    if (letter >= kLettersAz) return AzCheck::kNotAz;
    if (left[letter] == 0) return AzCheck::kFails;
    --left[letter];
    letters += letterScores[letter];
  }
  return score(letters, length) == listed ? AzCheck::kHolds : AzCheck::kFails;
}

}  // namespace

bool exactResults(const std::vector<Result>& results, const Query& query) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    // Ranked by score, length and bytes, a word listed twice is listed
    // twice in a row.
    if (i > 0 && r.Word == results[i - 1].Word) return false;
    if (static_cast<std::int64_t>(r.Word.size()) != r.Length) return false;
    // Nearly every word is made of a-z only, which is checked without
    // decoding UTF-8.
    switch (checkAz(r.Word.data(), r.Word.size(), query.available().az, r.Score)) {
      case AzCheck::kHolds: break;
      case AzCheck::kFails: return false;
      case AzCheck::kNotAz:
        if (!canBuild(r.Word, query.available()) || wordScore(r.Word) != r.Score) return false;
        break;
    }
  }
  return true;
}

Candidates::Candidates(std::size_t limit)
    : list_(threadList), worst_(threadWorst), tracked_(limit <= kMostTracked ? limit : 0) {
  assert(!threadHasCandidates && "one live Candidates per thread");
#ifndef NDEBUG
  threadHasCandidates = true;
#endif
  list_.clear();
  worst_.clear();
}

Candidates::~Candidates() {
  if (list_.capacity() > kKeptCandidates) std::vector<Candidate>().swap(list_);
  if (worst_.capacity() > kKeptCandidates) std::vector<Candidate>().swap(worst_);
#ifndef NDEBUG
  threadHasCandidates = false;
#endif
}

void Candidates::track(std::int64_t score, std::uint32_t length) {
  const Candidate entry{score, length, 0};
  if (worst_.size() < tracked_) {
    // The heap is made once it is full, when the limit-th best is first
    // asked for: the scans and the lookups find their matches from the best
    // down, and each one pushed would climb to the top.
    worst_.push_back(entry);
    if (worst_.size() == tracked_) std::make_heap(worst_.begin(), worst_.end(), BetterScoreOrLength{});
  } else {
    std::pop_heap(worst_.begin(), worst_.end(), BetterScoreOrLength{});
    worst_.back() = entry;
    std::push_heap(worst_.begin(), worst_.end(), BetterScoreOrLength{});
  }
}

std::vector<Result> Candidates::take(const Dictionary& dictionary, std::size_t limit) {
  // Ranking is a total order, so ranking only the best `limit` gives the
  // same list as sorting every match and cutting. The scans that go from
  // the best down (by length, by sub-multiset) add their matches nearly in
  // rank, and the limit-th best keeps most of the rest out: such a list is
  // ranked by insertion in fewer steps than the partial sort's heap takes.
  const std::size_t keep = std::min(list_.size(), limit);
  if (!rankedByInsertion(list_)) {
    std::partial_sort(list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(keep), list_.end(), Ranked{});
  }
  // The words found by their group were never read, so their text is
  // seldom in the cache: ask for all of it before copying any, so that
  // the misses overlap instead of coming one word after another.
  for (std::size_t k = 0; k < keep; ++k) dictionary.prefetch(list_[k].at);
  std::vector<Result> results;
  results.reserve(keep);
  Dictionary::WordBuffer buffer(dictionary);
  for (std::size_t k = 0; k < keep; ++k) {
    const Candidate& c = list_[k];
    results.push_back(Result{std::string(dictionary.read(c.at, buffer)), c.score, c.length});
  }
  return results;
}

}  // namespace lexavane::solver::search
