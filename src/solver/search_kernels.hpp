#pragma once

// The pieces every search path shares: the query's checks and normalized
// form, the candidate record and its ranking, the inner tests of a scan,
// and the turning of candidates into results. Internal to the solver.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "solver/dictionary.hpp"
#include "solver/engine.hpp"
#include "solver/letter_counts.hpp"
#include "solver/normalize.hpp"
#include "solver/scoring.hpp"
#include "support/error.hpp"

namespace lexavane::solver::search {

// One match before ranking: the word is found again through its index, and
// since the dictionary is sorted and unique, index order is byte order.
struct Candidate {
  std::int64_t score;
  std::uint32_t length;
  std::uint32_t index;
};

inline bool ranksBefore(const Candidate& left, const Candidate& right) noexcept {
  if (left.score != right.score) return left.score > right.score;
  if (left.length != right.length) return left.length > right.length;
  return left.index < right.index;
}

// canBuild for a word made only of a-z.
inline bool canBuildAz(const char* word, std::size_t length, const std::array<std::uint32_t, 26>& available) noexcept {
  std::array<std::uint32_t, 26> left = available;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t& count = left[static_cast<unsigned char>(word[i]) - 'a'];
    if (count == 0) return false;
    --count;
  }
  return true;
}

inline std::int64_t azScore(const char* word, std::size_t length) noexcept {
  std::int64_t base = 0;
  for (std::size_t i = 0; i < length; ++i) base += letterScores[static_cast<unsigned char>(word[i]) - 'a'];
  const auto n = static_cast<std::int64_t>(length);
  return base + n * n;
}

// Whether any of the 16 pre-filter masks at `filters` shares no bit with
// `reject`. The vector extensions compile to SIMD wherever the target has it
// (SSE2 on every x86-64) and to plain code elsewhere. The masks are copied
// in, since a block may start at any word.
inline constexpr std::size_t kBlockWords = 16;
using Lanes = std::uint16_t __attribute__((vector_size(16)));

inline bool blockHasCandidate(const std::uint16_t* filters, Lanes reject) noexcept {
  Lanes first;
  Lanes second;
  std::memcpy(&first, filters, sizeof first);
  std::memcpy(&second, filters + kBlockWords / 2, sizeof second);
  const auto passes = ((first & reject) == 0) | ((second & reject) == 0);
  using Halves = std::uint64_t __attribute__((vector_size(16)));
  const auto halves = reinterpret_cast<Halves>(passes);
  return (halves[0] | halves[1]) != 0;
}

inline Lanes rejectLanes(std::uint32_t rackMask) noexcept {
  const auto rejected = static_cast<std::uint16_t>(~Dictionary::foldMask(rackMask));
  return Lanes{rejected, rejected, rejected, rejected, rejected, rejected, rejected, rejected};
}

class Query;

// Whether `results`, ranked, are words the query's rack builds, each once,
// with their own scores and lengths.
bool exactResults(const std::vector<Result>& results, const Query& query);

// A query after its checks: the normalized rack, its letter counts and the
// byte-length bounds of a match. A rack of ordinary length normalizes on the
// stack, so the query stays where it was made.
class Query {
 public:
  Query(std::string_view letters, std::int64_t minLength, std::int64_t limit);
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query() = default;

  // The message the search answers with, or nullptr: the letters are
  // checked before the minimum length.
  const char* error() const noexcept { return error_; }

  std::string_view cleaned() const noexcept { return cleaned_; }
  // No word can match: the minimum length exceeds the rack.
  bool empty() const noexcept { return minLength_ > static_cast<std::int64_t>(cleaned_.size()); }
  // The byte-length bounds of a match; only when !empty().
  std::uint32_t lo() const noexcept { return static_cast<std::uint32_t>(minLength_); }
  std::uint32_t hi() const noexcept {
    return static_cast<std::uint32_t>(std::min<std::size_t>(cleaned_.size(), UINT32_MAX));
  }
  // The number of results to return, at least 1.
  std::size_t limit() const noexcept { return limit_; }
  const LetterCounts& available() const noexcept { return available_; }
  // The rack's letters a-z in all, repeats counted.
  std::uint32_t azLetters() const noexcept { return azLetters_; }
  // The most that `letters` of the rack's letters a-z score together,
  // without the length bonus.
  std::int64_t bestLetters(std::size_t letters) const noexcept;

 private:
  static constexpr std::size_t kStackLetters = 64;
  char stackLetters_[maxNormalizedBytes(kStackLetters)];
  std::string longLetters_;
  std::string_view cleaned_;
  const char* error_ = nullptr;
  std::int64_t minLength_ = 0;
  std::size_t limit_ = 1;
  LetterCounts available_;
  std::uint32_t azLetters_ = 0;
};

// The candidates of one search: each thread keeps its buffer from one
// search to the next, and a search that needed an unusually large one gives
// it back afterwards. Also tracks the limit-th best (score, length) so far,
// which is what decides when a search may stop early.
class Candidates {
 public:
  explicit Candidates(std::size_t limit);
  Candidates(const Candidates&) = delete;
  Candidates& operator=(const Candidates&) = delete;
  ~Candidates();

  void add(std::int64_t score, std::uint32_t length, std::uint32_t index) {
    list_.push_back({score, length, index});
    if (tracked_ != 0) track(score, length);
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
  void track(std::int64_t score, std::uint32_t length);

  std::vector<Candidate>& list_;
  std::vector<Candidate>& worst_;  // a heap of the best `tracked_` (score, length), the worst on top
  std::size_t tracked_;
};

}  // namespace lexavane::solver::search
