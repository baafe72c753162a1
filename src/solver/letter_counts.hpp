#pragma once

// Letter multisets: the counts of a rack's code points, and whether a word
// can be spelled from them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace lexavane::solver {

inline constexpr std::size_t kLettersAz = 26;

// The counts of the letters a-z, indexed by letter - 'a'.
using CountsAz = std::array<std::uint32_t, kLettersAz>;

// A multiset of code points. The letters a-z, all that most words hold, are
// counted in a fixed array; any other code point in a short list.
struct LetterCounts {
  CountsAz az{};
  std::vector<std::pair<char32_t, std::uint32_t>> others;
  // Bits 0-25 for the letters of az present, bits 26-30 for those of
  // Dictionary::kRepeatedLetters present twice or more, bit 31 when others
  // is not empty (the layout of Dictionary::mask).
  std::uint32_t mask = 0;

  // How often `codePoint` occurs.
  std::uint32_t count(char32_t codePoint) const noexcept;
};

// The count of each code point of `text` (UTF-8 decoded).
LetterCounts letterCounts(std::string_view text);

// Whether `word` can be spelled from `available`, each code point used at
// most as often as it occurs there.
bool canBuild(std::string_view word, const LetterCounts& available);

}  // namespace lexavane::solver
