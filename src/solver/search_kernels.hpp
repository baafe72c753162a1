#pragma once

// The inner tests every scan shares: the mask test over a block of words,
// and the full test of one word against the rack, which adds it to the
// candidates when it can be built. Internal to the solver.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Which of the 16 letter masks at `masks` share no bit with `rejected`, the
// complement of a rack's mask: bit k for mask k. 64 bytes of masks, tested
// four at a time; SSE2 (every x86-64) gathers the four results of a test
// into four bits at once, and other targets test them one by one. The
// masks are loaded unaligned, since a block may start at any word.
inline constexpr std::size_t kBlockWords = 16;

inline std::uint32_t blockMatches(const std::uint32_t* masks, std::uint32_t rejected) noexcept {
#if defined(__SSE2__)
  const __m128i reject = _mm_set1_epi32(static_cast<int>(rejected));
  const __m128i zero = _mm_setzero_si128();
  std::uint32_t bits = 0;
  for (std::size_t v = 0; v < kBlockWords / 4; ++v) {
    const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 4 * v));
    const __m128i passes = _mm_cmpeq_epi32(_mm_and_si128(lane, reject), zero);
    bits |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(passes))) << (4 * v);
  }
  return bits;
#else
  std::uint32_t bits = 0;
  for (std::size_t q = 0; q < kBlockWords; ++q) bits |= static_cast<std::uint32_t>((masks[q] & rejected) == 0) << q;
  return bits;
#endif
}

// The bits of blockMatches that stand for the first `words` of a block.
inline std::uint32_t firstWords(std::size_t words) noexcept {
  return words >= kBlockWords ? (std::uint32_t{1} << kBlockWords) - 1 : (std::uint32_t{1} << words) - 1;
}

// The letters' score of a word of `length` bytes whose letter mask `mask`
// passes a rack's test, when the mask alone shows that the rack builds it:
// it holds `length` distinct letters a-z, each of which the rack holds.
// Otherwise -1, and the word's letters must be counted. A word with any
// other code point always needs counting, since that byte and more go
// uncounted in the mask; so does one with a repeated letter of
// kRepeatedLetters, which most long words have. The bits are counted by
// hand: x86-64's baseline has no instruction for it, and a call per word
// would cost more than the read it saves.
inline std::int64_t lettersIfBuilt(std::uint32_t mask, std::uint32_t length) noexcept {
  constexpr std::uint32_t kAzBits = (std::uint32_t{1} << kLettersAz) - 1;
  if ((mask & ~kAzBits) != 0) return -1;
  // Each pair of bits, nibble and byte holds its own count, then a multiply
  // sums the bytes into the top one.
  constexpr std::uint32_t kPairLow = 0x55555555U;
  constexpr std::uint32_t kNibbleLow = 0x33333333U;
  constexpr std::uint32_t kByteLow = 0x0F0F0F0FU;
  constexpr std::uint32_t kBytesSum = 0x01010101U;
  constexpr int kTopByte = 24;
  std::uint32_t n = mask - ((mask >> 1) & kPairLow);
  n = (n & kNibbleLow) + ((n >> 2) & kNibbleLow);
  n = (((n + (n >> 4)) & kByteLow) * kBytesSum) >> kTopByte;
  if (n != length) return -1;
  std::int64_t letters = 0;
  for (std::uint32_t bits = mask; bits != 0; bits &= bits - 1) {
    letters += letterScores[static_cast<std::size_t>(std::countr_zero(bits))];
  }
  return letters;
}

// Adds dictionary word number `at`, of `length` bytes, whose letter mask
// `mask` the rack's passes, when the mask alone shows that the rack builds
// it (lettersIfBuilt). False when its letters must be counted, for which
// the word must be read.
[[gnu::always_inline]] inline bool addIfBuiltByMask(std::uint32_t mask, std::uint32_t length, std::uint32_t at,
                                                    Candidates& out) {
  const std::int64_t letters = lettersIfBuilt(mask, length);
  if (letters < 0) return false;
  out.add(score(letters, length), length, at);
  return true;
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
