#pragma once

// UTF-8 decoding, one code point at a time. Bad input (stray continuation
// bytes, truncated or overlong sequences, encoded surrogates, values above
// U+10FFFF) decodes as U+FFFD and advances exactly one byte; the decoder
// also says how long the ill-formed prefix is, for readers that replace it
// whole by one U+FFFD as browsers do.

#include <cstddef>
#include <string_view>

namespace lexavane::utf8 {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Decoded {
  char32_t codePoint;  // kReplacementChar for ill-formed input
  std::size_t width;   // bytes consumed, 1 to 4; 1 for ill-formed input
  // 0 for a well-formed sequence; otherwise the length of the ill-formed
  // prefix that the WHATWG decoder replaces by a single U+FFFD (its
  // "maximal subpart"), 1 to 3.
  std::size_t illFormed = 0;
};

// Decodes the code point at the start of `text`, which must not be empty.
constexpr Decoded decode(std::string_view text) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  // The allowed range of the second byte depends on the first; this is what
  // rules out overlong forms, surrogates and code points past U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  std::size_t width = 0;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementChar, 1, 1};
  }
  for (std::size_t i = 1; i < width; ++i) {
    if (i >= text.size() || byte(i) < lo || byte(i) > hi) return {kReplacementChar, 1, i};
    cp = (cp << 6) | (byte(i) & 0x3Fu);
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, width};
}

// Calls `visit(codePoint)` for each code point of `text`, in order.
template <class Visit>
constexpr void forEachCodePoint(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    const Decoded d = decode(text);
    visit(d.codePoint);
    text.remove_prefix(d.width);
  }
}

}  // namespace lexavane::utf8
