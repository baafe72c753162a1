#pragma once

// The inner tests every scan shares: the mask test over a block of words,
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

// Whether any of the 16 letter masks at `masks` shares no bit with
// `rejected`, the complement of a rack's mask: 64 bytes of masks,
// tested four at a time. The vector extensions compile to SIMD wherever
// the target has it (SSE2 on every x86-64) and to plain code elsewhere. The
// masks are copied in, since a block may start at any word.
inline constexpr std::size_t kBlockWords = 16;

inline bool blockHasMatch(const std::uint32_t* masks, std::uint32_t rejected) noexcept {
  using Masks = std::uint32_t __attribute__((vector_size(16)));
  constexpr std::size_t kPerVector = sizeof(Masks) / sizeof(std::uint32_t);
  const Masks reject = {rejected, rejected, rejected, rejected};
  Masks passes{};
  for (std::size_t v = 0; v < kBlockWords / kPerVector; ++v) {
    Masks lane;
    std::memcpy(&lane, masks + v * kPerVector, sizeof lane);
    passes |= (lane & reject) == 0;
  }
  using Halves = std::uint64_t __attribute__((vector_size(16)));
  const auto halves = reinterpret_cast<Halves>(passes);
  return (halves[0] | halves[1]) != 0;
}

// Adds dictionary word number `at`, `word` of `length` bytes, whose letter
// mask `mask` the rack's passes, when the rack can build it. Inlined by
// force, as is considerWord: it is the body of every scan's inner loop,
// which a call would slow by half.
[[gnu::always_inline]] inline void addIfBuilt(const char* word, std::uint32_t at, std::uint32_t mask,
                                              std::uint32_t length, const LetterCounts& available, Candidates& out) {
  if ((mask & Dictionary::kOtherLettersBit) == 0) {
    if (!canBuildAz(word, length, available.az)) return;
    out.add(azScore(word, length), length, at);
  } else {
    const std::string_view view(word, length);
    if (!canBuild(view, available)) return;
    out.add(wordScore(view), length, at);
  }
}

// Tests dictionary word number `at` against the rack and adds it when it
// can be built: the full test for any word, one look at a time, reading
// the word into `buffer` when its mask passes. `rejected` is the
// complement of the rack's letter mask.
[[gnu::always_inline]] inline void considerWord(const Dictionary& dictionary, std::uint32_t at, std::uint32_t mask,
                                                std::uint32_t length, const LetterCounts& available,
                                                std::uint32_t rejected, Dictionary::WordBuffer& buffer,
                                                Candidates& out) {
  if ((mask & rejected) != 0) return;
  addIfBuilt(dictionary.read(at, buffer).data(), at, mask, length, available, out);
}

}  // namespace lexavane::solver::search
