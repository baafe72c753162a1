#pragma once

// A search's query after its checks: the normalized rack, its letter counts
// and the byte-length bounds of a match. Internal to the solver.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "solver/letter_counts.hpp"
#include "solver/normalize.hpp"
#include "solver/scoring.hpp"

namespace lexavane::solver::search {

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
  // The most a word of `length` bytes from the rack can score (see
  // bestScore: it falls as the length falls).
  std::int64_t bestScore(std::size_t length) const noexcept {
    const std::size_t letters = std::min<std::size_t>(length, azLetters_);
    return score(letters <= kStackLetters ? bestLetters_[letters] : bestLetters(available_.az, letters), length);
  }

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
  // bestLetters of the rack for 0 letters up to its letters a-z, or up to
  // kStackLetters of them: what bestScore asks for, once for each length
  // that a search reaches.
  std::int64_t bestLetters_[kStackLetters + 1];
};

}  // namespace lexavane::solver::search
