#pragma once

// Property checks for the fuzz targets. A failed check prints what was
// expected and aborts, which libFuzzer reports as a crash and saves the input
// that caused it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unicode/utf8.h>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace lexavane::fuzz {

// Whether `text` is well-formed UTF-8 and `accept` holds for each of its
// code points, decoded by ICU rather than by the project's own decoder, so
// that the two are checked against each other.
template <class Accept>
bool everyCodePoint(std::string_view text, Accept accept) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !accept(c)) return false;
  }
  return true;
}

// Whether `text` is well-formed UTF-8.
inline bool isValidUtf8(std::string_view text) {
  return everyCodePoint(text, [](UChar32) { return true; });
}

}  // namespace lexavane::fuzz
