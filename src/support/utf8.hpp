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

// The byte classes of well-formed UTF-8 (the Unicode Standard's table 3-7).
// A sequence is one lead byte, whose value gives its width and whose low
// bits start the code point, then continuation bytes 10xxxxxx, six bits
// each. C0, C1 (overlong two-byte forms) and F5 to FF are never lead bytes.
// Four lead bytes narrow their second byte's range: E0 (no overlong
// three-byte form) and F0 (no overlong four-byte form) from below, ED (no
// surrogates) and F4 (nothing past U+10FFFF) from above.
namespace bytes {
inline constexpr unsigned char kAsciiEnd = 0x80;
inline constexpr unsigned char kContinuationFirst = 0x80;
inline constexpr unsigned char kContinuationLast = 0xBF;
inline constexpr unsigned kContinuationBits = 6;
inline constexpr char32_t kContinuationPayload = 0x3F;
inline constexpr unsigned char kLeadE0 = 0xE0;
inline constexpr unsigned char kAfterE0First = 0xA0;
inline constexpr unsigned char kLeadED = 0xED;
inline constexpr unsigned char kAfterEDLast = 0x9F;
inline constexpr unsigned char kLeadF0 = 0xF0;
inline constexpr unsigned char kAfterF0First = 0x90;
inline constexpr unsigned char kLeadF4 = 0xF4;
inline constexpr unsigned char kAfterF4Last = 0x8F;
inline constexpr unsigned char kTwoByteLeadFirst = 0xC2;
inline constexpr unsigned char kTwoByteLeadLast = 0xDF;
inline constexpr char32_t kTwoBytePayload = 0x1F;
inline constexpr unsigned char kThreeByteLeadFirst = kLeadE0;
inline constexpr unsigned char kThreeByteLeadLast = 0xEF;
inline constexpr char32_t kThreeBytePayload = 0x0F;
inline constexpr unsigned char kFourByteLeadFirst = kLeadF0;
inline constexpr unsigned char kFourByteLeadLast = kLeadF4;
inline constexpr char32_t kFourBytePayload = 0x07;
}  // namespace bytes

// Decodes the code point at the start of `text`, which must not be empty.
constexpr Decoded decode(std::string_view text) noexcept {
  using namespace bytes;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < kAsciiEnd) return {b0, 1};
  // The allowed range of the second byte depends on the first; this is what
  // rules out overlong forms, surrogates and code points past U+10FFFF.
  unsigned char lo = kContinuationFirst;
  unsigned char hi = kContinuationLast;
  std::size_t width = 0;
  char32_t cp = 0;
  if (b0 >= kTwoByteLeadFirst && b0 <= kTwoByteLeadLast) {
    width = 2;
    cp = b0 & kTwoBytePayload;
  } else if (b0 >= kThreeByteLeadFirst && b0 <= kThreeByteLeadLast) {
    width = 3;
    cp = b0 & kThreeBytePayload;
    if (b0 == kLeadE0) lo = kAfterE0First;
    if (b0 == kLeadED) hi = kAfterEDLast;
  } else if (b0 >= kFourByteLeadFirst && b0 <= kFourByteLeadLast) {
    width = 4;
    cp = b0 & kFourBytePayload;
    if (b0 == kLeadF0) lo = kAfterF0First;
    if (b0 == kLeadF4) hi = kAfterF4Last;
  } else {
    return {kReplacementChar, 1, 1};
  }
  for (std::size_t i = 1; i < width; ++i) {
    if (i >= text.size() || byte(i) < lo || byte(i) > hi) return {kReplacementChar, 1, i};
    cp = (cp << kContinuationBits) | (byte(i) & kContinuationPayload);
    lo = kContinuationFirst;
    hi = kContinuationLast;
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
