#include "solver/query.hpp"

#include <cstdint>

#include "solver/scoring.hpp"

namespace lexavane::solver::search {
namespace {

// The letters a-z from the highest score to the lowest.
constexpr std::string_view kByScore = "zqjxkfvwbcmpydghlnrtuaeios";
static_assert([] {
  for (std::size_t i = 1; i < kByScore.size(); ++i) {
    if (letterScores[static_cast<std::size_t>(kByScore[i - 1] - 'a')] <
        letterScores[static_cast<std::size_t>(kByScore[i] - 'a')]) {
      return false;
    }
  }
  return kByScore.size() == 26;
}());

}  // namespace

Query::Query(std::string_view letters, std::int64_t minLength, std::int64_t limit) {
  if (letters.size() <= kStackLetters) {
    cleaned_ = std::string_view(stackLetters_, normalizeInto(letters, stackLetters_));
  } else {
    longLetters_ = normalizeWord(letters);
    cleaned_ = longLetters_;
  }
  if (cleaned_.size() < 2) {
    error_ = "enter at least 2 letters";
    return;
  }
  if (minLength < 2) {
    error_ = "minimum length must be at least 2";
    return;
  }
  minLength_ = minLength;
  limit_ =
      limit < 1 ? 1 : static_cast<std::size_t>(std::min<std::int64_t>(limit, static_cast<std::int64_t>(SIZE_MAX >> 1)));
  if (empty()) return;
  available_ = letterCounts(cleaned_);
  for (std::uint32_t n : available_.az) azLetters_ += n;
}

std::int64_t Query::bestLetters(std::size_t letters) const noexcept {
  std::int64_t sum = 0;
  for (char c : kByScore) {
    if (letters == 0) break;
    const std::size_t take = std::min<std::size_t>(letters, available_.az[static_cast<std::size_t>(c - 'a')]);
    sum += static_cast<std::int64_t>(take) * letterScores[static_cast<std::size_t>(c - 'a')];
    letters -= take;
  }
  return sum;
}

}  // namespace lexavane::solver::search
