#pragma once

// The one scoring rule: a word is worth the values of its letters plus a
// bonus of its byte length squared. Every search path scores and bounds its
// words through these functions and nothing else.
//
//   wordScore("triangle") == score(14, 8) == 14 + 64
//   bestScore(counts of "tears", 4) == score(6, 4): no 4-byte word from
//   those letters scores more

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "solver/letter_counts.hpp"

namespace lexavane::solver {

// Points of the letters a-z, indexed by letter - 'a'. Every other code point
// scores 0 (see letterScore).
inline constexpr std::array<std::int64_t, kLettersAz> letterScores = {
    1, 4, 4, 3, 1, 5, 3, 3, 1, 7, 6, 2, 4,  // a-m
    2, 1, 4, 8, 2, 1, 2, 2, 5, 5, 7, 4, 8,  // n-z
};

// The entry of `codePoint` in letterScores, 0 when it has none.
constexpr std::int64_t letterScore(char32_t codePoint) noexcept {
  return codePoint >= U'a' && codePoint <= U'z' ? letterScores[codePoint - U'a'] : 0;
}

// The score of a word of `length` bytes whose letters are worth `letters`.
constexpr std::int64_t score(std::int64_t letters, std::uint64_t length) noexcept {
  const auto n = static_cast<std::int64_t>(length);
  return letters + n * n;
}

// The score of any word (UTF-8).
std::int64_t wordScore(std::string_view word);

// wordScore of a word of `length` bytes made only of a-z.
inline std::int64_t azScore(const char* word, std::size_t length) noexcept {
  std::int64_t letters = 0;
  for (std::size_t i = 0; i < length; ++i) letters += letterScores[static_cast<unsigned char>(word[i]) - 'a'];
  return score(letters, length);
}

// The most that `letters` of the letters counted in `rack` score together.
std::int64_t bestLetters(const CountsAz& rack, std::size_t letters) noexcept;

// bestLetters(rack, k) for every k from 0 to `most`, into best[k], in one
// pass.
void bestLettersUpTo(const CountsAz& rack, std::size_t most, std::int64_t* best) noexcept;

// The most that a word of `length` bytes spelled from `rack` can score: no
// more than `length` of its letters are a-z, and the others score 0.
//
// The bound falls as the length falls: bestScore(rack, n - 1) is less than
// bestScore(rack, n) for every n of 1 and more, since the best n - 1
// letters are worth no more than the best n, and the bonus shrinks. A search
// that meets a length whose bound cannot enter its results may therefore
// skip every shorter length as well.
inline std::int64_t bestScore(const CountsAz& rack, std::size_t length) noexcept {
  return score(bestLetters(rack, length), length);
}

}  // namespace lexavane::solver
