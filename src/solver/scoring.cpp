/*
 * Sums the letter values of whole words and, for a rack, takes letters greedily from one table in
 * falling score order, which the compiler checks.
 */
#include "solver/scoring.hpp"

#include <algorithm>

#include "support/utf8.hpp"

namespace lexavane::solver {
namespace {

// The letters a-z from the highest score to the lowest.
constexpr std::string_view kByScore = "zqjxkfvwbcmpydghlnrtuaeios";
// Letters of equal score may stand in either order; a rising pair would make the greedy sums below
// too low.
static_assert([] {
  for (std::size_t i = 1; i < kByScore.size(); ++i) {
    if (letterScores[static_cast<std::size_t>(kByScore[i - 1] - 'a')] <
        letterScores[static_cast<std::size_t>(kByScore[i] - 'a')]) {
      return false;
    }
  }
  return kByScore.size() == kLettersAz;
}());

}  // namespace

std::int64_t wordScore(std::string_view word) {
  std::int64_t letters = 0;
  // Other code points add 0 here, yet their bytes count towards the bonus: a lone two-byte letter
  // scores 0 + 2 * 2 = 4.
  utf8::forEachCodePoint(word, [&](char32_t cp) { letters += letterScore(cp); });
  return score(letters, word.size());
}

std::int64_t bestLetters(const CountsAz& rack, std::size_t letters) noexcept {
  std::int64_t sum = 0;
  for (char c : kByScore) {
    if (letters == 0) break;
    const auto letter = static_cast<std::size_t>(c - 'a');
    // A rack of z, a, a with `letters` 2 gives 8 + 1 = 9.
    const std::size_t take = std::min<std::size_t>(letters, rack[letter]);
    sum += static_cast<std::int64_t>(take) * letterScores[letter];
    letters -= take;
  }
  return sum;
}

// `best` needs room for `most` + 1 entries.
void bestLettersUpTo(const CountsAz& rack, std::size_t most, std::int64_t* best) noexcept {
  std::size_t k = 0;
  std::int64_t sum = 0;
  best[0] = 0;
  for (char c : kByScore) {
    if (k == most) return;
    const auto letter = static_cast<std::size_t>(c - 'a');
    for (std::uint32_t n = rack[letter]; n > 0 && k < most; --n) {
      sum += letterScores[letter];
      // For z, a, a and `most` 4, the entries become 0, 8, 9, 10, 10.
      best[++k] = sum;
    }
  }
  // Past the rack's letters a-z, the best is all of them.
  while (k < most) best[++k] = sum;
}

}  // namespace lexavane::solver
