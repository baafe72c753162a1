#pragma once

// Matching and scoring: which words a rack of letters can build, and what
// each is worth.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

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

// A multiset of code points. The letters a-z, all that most words hold, are
// counted in a fixed array; any other code point in a short list.
struct LetterCounts {
  std::array<std::uint32_t, 26> az{};
  std::vector<std::pair<char32_t, std::uint32_t>> others;
  // Bits 0-25 for the letters of az present, bit 31 when others is not empty
  // (the layout of Dictionary::mask).
  std::uint32_t mask = 0;

  // How often `codePoint` occurs.
  std::uint32_t count(char32_t codePoint) const noexcept;
};

// The count of each code point of `text` (UTF-8 decoded).
LetterCounts letterCounts(std::string_view text);

// Whether `word` can be spelled from `available`, each code point used at
// most as often as it occurs there.
bool canBuild(std::string_view word, const LetterCounts& available);

// The sum of the word's letter scores plus its byte length squared.
//
//   wordScore("triangle") == 14 + 64
std::int64_t wordScore(std::string_view word);

}  // namespace lexavane::solver
