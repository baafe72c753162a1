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

// A limit past this can never stop a search early on a real list, nor keep
// many matches out, so the limit-th best is not tracked.
constexpr std::size_t kMostTracked = std::size_t{1} << 16;

thread_local std::vector<Candidate> threadList;
thread_local std::vector<Candidate> threadWorst;
#ifndef NDEBUG
thread_local bool threadHasCandidates = false;
#endif

// Puts the worst (score, length) on top of the heap.
bool betterScoreOrLength(const Candidate& left, const Candidate& right) noexcept {
  if (left.score != right.score) return left.score > right.score;
  return left.length > right.length;
}

}  // namespace

bool exactResults(const std::vector<Result>& results, const Query& query) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    // Ranked by score, length and bytes, a word listed twice is listed
    // twice in a row.
    if (i > 0 && r.Word == results[i - 1].Word) return false;
    if (static_cast<std::int64_t>(r.Word.size()) != r.Length || !canBuild(r.Word, query.available()) ||
        wordScore(r.Word) != r.Score) {
      return false;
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
    worst_.push_back(entry);
    std::push_heap(worst_.begin(), worst_.end(), betterScoreOrLength);
  } else {
    std::pop_heap(worst_.begin(), worst_.end(), betterScoreOrLength);
    worst_.back() = entry;
    std::push_heap(worst_.begin(), worst_.end(), betterScoreOrLength);
  }
}

std::vector<Result> Candidates::take(const Dictionary& dictionary, std::size_t limit) {
  // Ranking is a total order, so ranking only the best `limit` gives the
  // same list as sorting every match and cutting.
  const std::size_t keep = std::min(list_.size(), limit);
  std::partial_sort(list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(keep), list_.end(), ranksBefore);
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
