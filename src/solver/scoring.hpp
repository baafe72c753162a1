#pragma once

// What a word is worth: the value of its letters plus a bonus that grows
// with the square of its length.

#include <array>
#include <cstdint>
#include <string_view>

namespace lexavane::solver {

// Points of the letters a-z, indexed by letter - 'a'. Every other code point
// scores 0 (see letterScore).
inline constexpr std::array<std::int64_t, 26> letterScores = {
    1, 4, 4, 3, 1, 5, 3, 3, 1, 7, 6, 2, 4,  // a-m
    2, 1, 4, 8, 2, 1, 2, 2, 5, 5, 7, 4, 8,  // n-z
};

// The entry of `codePoint` in letterScores, 0 when it has none.
constexpr std::int64_t letterScore(char32_t codePoint) noexcept {
  return codePoint >= U'a' && codePoint <= U'z' ? letterScores[codePoint - U'a'] : 0;
}

// The sum of the word's letter scores plus its byte length squared.
//
//   wordScore("triangle") == 14 + 64
std::int64_t wordScore(std::string_view word);

}  // namespace lexavane::solver
