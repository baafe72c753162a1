#pragma once

// The inner tests every scan shares: the pre-filter over a block of words,
// and the full test of one word against the rack, which adds it to the
// candidates when it can be built. Internal to the solver.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "solver/candidates.hpp"
#include "solver/dictionary.hpp"
#include "solver/letter_counts.hpp"
#include "solver/scoring.hpp"

namespace lexavane::solver::search {

// canBuild for a word made only of a-z.
inline bool canBuildAz(const char* word, std::size_t length, const CountsAz& available) noexcept {
  CountsAz left = available;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t& count = left[static_cast<unsigned char>(word[i]) - 'a'];
    if (count == 0) return false;
    --count;
  }
  return true;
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

// Adds dictionary word `index`, the `length` bytes at `word` whose letter
// mask `mask` the rack's passes, when the rack can build it. Inlined by
// force, as is considerWord: it is the body of every scan's inner loop,
// which a call would slow by half.
[[gnu::always_inline]] inline void addIfBuilt(const char* word, std::uint32_t index, std::uint32_t mask,
                                              std::uint32_t length, const LetterCounts& available, Candidates& out) {
  if ((mask & Dictionary::kOtherLettersBit) == 0) {
    if (!canBuildAz(word, length, available.az)) return;
    out.add(azScore(word, length), length, index);
  } else {
    const std::string_view view(word, length);
    if (!canBuild(view, available)) return;
    out.add(wordScore(view), length, index);
  }
}

// Tests dictionary word `index` against the rack and adds it when it can be
// built: the full test for any word, one look at a time. `rejected` is the
// complement of the rack's letter mask.
[[gnu::always_inline]] inline void considerWord(const Dictionary& dictionary, std::uint32_t index, std::uint32_t mask,
                                                std::uint32_t length, const LetterCounts& available,
                                                std::uint32_t rejected, Candidates& out) {
  if ((mask & rejected) != 0) return;
  addIfBuilt(dictionary.bytes() + dictionary.offsets()[index], index, mask, length, available, out);
}

}  // namespace lexavane::solver::search
