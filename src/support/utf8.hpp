#pragma once

// UTF-8 decoding and encoding with one fixed rule for bad input: a byte that
// does not start a valid sequence (stray continuation bytes, truncated or
// overlong sequences, encoded surrogates, values above U+10FFFF) decodes as
// U+FFFD and advances exactly one byte.

#include <cstddef>
#include <string_view>

namespace lexavane::utf8 {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Decoded {
  char32_t codePoint;
  std::size_t width;  // bytes consumed, 1 to 4
};

// Decodes the code point at the start of `text`, which must not be empty.
constexpr Decoded decode(std::string_view text) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  const Decoded invalid{kReplacementChar, 1};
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
    return invalid;
  }
  if (text.size() < width) return invalid;
  const unsigned char b1 = byte(1);
  if (b1 < lo || b1 > hi) return invalid;
  cp = (cp << 6) | (b1 & 0x3Fu);
  for (std::size_t i = 2; i < width; ++i) {
    const unsigned char b = byte(i);
    if (b < 0x80 || b > 0xBF) return invalid;
    cp = (cp << 6) | (b & 0x3Fu);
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
