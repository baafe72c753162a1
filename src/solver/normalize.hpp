#pragma once

// The one normalization rule for dictionary words and query letters.

#include <cstddef>
#include <string>
#include <string_view>

namespace lexavane::solver {

// Lower-cases `value` with the simple (one-to-one) Unicode case mapping and
// keeps only the code points of general category L, UTF-8 encoded. Invalid
// UTF-8 decodes as U+FFFD one byte at a time and is therefore dropped.
//
//   normalizeWord("Don't") == "dont";  normalizeWord("R2-D2") == "rd"
std::string normalizeWord(std::string_view value);

// The most bytes that normalizing `inputBytes` bytes can produce: ASCII maps
// to at most one byte, and a sequence of n >= 2 bytes to at most 4.
constexpr std::size_t maxNormalizedBytes(std::size_t inputBytes) noexcept { return 2 * inputBytes; }

// normalizeWord writing to `out`, which must have room for
// maxNormalizedBytes(value.size()) bytes; returns the bytes written.
std::size_t normalizeInto(std::string_view value, char* out) noexcept;

}  // namespace lexavane::solver
