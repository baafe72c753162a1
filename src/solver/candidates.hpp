#pragma once

// The candidates of one search: the matches found so far, the limit-th best
// that decides when a search may stop, and their ranking into results.
// Internal to the solver.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "solver/dictionary.hpp"
#include "solver/engine.hpp"

namespace lexavane::solver::search {

class Query;

// One match before ranking: the word is found again by its place in the
// dictionary, and since the dictionary is sorted and unique, that order is
// byte order.
struct Candidate {
  std::int64_t score;
  std::uint32_t length;
  std::uint32_t at;
};

inline bool ranksBefore(const Candidate& left, const Candidate& right) noexcept {
  if (left.score != right.score) return left.score > right.score;
  if (left.length != right.length) return left.length > right.length;
  return left.at < right.at;
}

// Whether `results`, ranked, are words the query's rack builds, each once,
// with their own scores and lengths.
bool exactResults(const std::vector<Result>& results, const Query& query);

// The candidates of one search: each thread keeps its buffer from one
// search to the next, and a search that needed an unusually large one gives
// it back afterwards. Also tracks the limit-th best (score, length) so far,
// which is what decides when a search may stop early, and keeps out of the
// buffer every match that ranks below it: a long rack on a big list builds
// tens of thousands of words, of which only the best `limit` are shown.
//
// Only one Candidates may be alive on a thread at a time: each binds its
// thread's buffers and clears them, so a second one would wipe the first
// one's candidates. Debug builds assert it.
class Candidates {
 public:
  explicit Candidates(std::size_t limit);
  Candidates(const Candidates&) = delete;
  Candidates& operator=(const Candidates&) = delete;
  ~Candidates();

  // Dictionary word number `at`, of `length` bytes, unless it ranks below
  // the best `limit` found so far.
  void add(std::int64_t score, std::uint32_t length, std::uint32_t at) {
    if (tracked_ != 0) {
      if (worst_.size() < tracked_) {
        track(score, length);
      } else {
        const Candidate& limitTh = worst_.front();
        if (score < limitTh.score || (score == limitTh.score && length < limitTh.length)) return;
        // A tie in score and length leaves the limit-th best as it is.
        if (score > limitTh.score || length > limitTh.length) track(score, length);
      }
    }
    list_.push_back({score, length, at});
  }

  // Whether a word of `length` bytes scoring at most `bestScore` could still
  // rank among the best `limit`. Ties in score and length are settled by the
  // bytes, so they can always enter.
  bool canEnter(std::int64_t bestScore, std::uint32_t length) const noexcept {
    if (tracked_ == 0 || worst_.size() < tracked_) return true;
    const Candidate& limitTh = worst_.front();
    return bestScore > limitTh.score || (bestScore == limitTh.score && length >= limitTh.length);
  }

  // The best `limit` candidates, ranked, as results.
  std::vector<Result> take(const Dictionary& dictionary, std::size_t limit);

 private:
  // Counts (score, length) among the best `tracked_`: it is one of the
  // first, or it ranks above the limit-th best.
  void track(std::int64_t score, std::uint32_t length);

  std::vector<Candidate>& list_;
  // The best `tracked_` (score, length): in the order found until there are
  // that many, then a heap with the worst on top.
  std::vector<Candidate>& worst_;
  std::size_t tracked_;
};

}  // namespace lexavane::solver::search
