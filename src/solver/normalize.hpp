#pragma once

// The one normalization rule for dictionary words and query letters.

#include <string>
#include <string_view>

namespace lexavane::solver {

// Lower-cases `value` with the simple (one-to-one) Unicode case mapping and
// keeps only the code points of general category L, UTF-8 encoded. Invalid
// UTF-8 decodes as U+FFFD one byte at a time and is therefore dropped.
//
//   normalizeWord("Don't") == "dont";  normalizeWord("R2-D2") == "rd"
std::string normalizeWord(std::string_view value);

// normalizeWord, appending to `out` instead of returning a new string.
void appendNormalized(std::string_view value, std::string& out);

}  // namespace lexavane::solver
