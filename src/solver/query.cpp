/*
 * Normalizes the rack, checks it and then the minimum length, and only then builds the letter
 * counts and best-score table, which a failed or unmatchable query skips.
 */
#include "solver/query.hpp"

#include <cstdint>

namespace lexavane::solver::search {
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
  // Entries past this cap stay unset; bestScore never reads them, as it limits its index to
  // azLetters_ and calls bestLetters beyond kStackLetters.
  bestLettersUpTo(available_.az, std::min<std::size_t>(azLetters_, kStackLetters), bestLetters_);
}

}  // namespace lexavane::solver::search
