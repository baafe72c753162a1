#include "solver/normalize.hpp"

#include <unicode/uchar.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/utf8.hpp"

namespace lexavane::solver {
namespace {

// The first code points of two-, three- and four-byte UTF-8, and the marks
// of those lead bytes.
constexpr char32_t kTwoBytesFrom = utf8::bytes::kAsciiEnd;
constexpr char32_t kThreeBytesFrom = 0x800;
constexpr char32_t kFourBytesFrom = 0x10000;
constexpr std::uint32_t kTwoByteLead = 0xC0;
constexpr std::uint32_t kThreeByteLead = utf8::bytes::kLeadE0;
constexpr std::uint32_t kFourByteLead = utf8::bytes::kLeadF0;
constexpr unsigned kBits = utf8::bytes::kContinuationBits;

// Appends the UTF-8 form of `cp` at `out`; returns the bytes written.
std::size_t encode(char32_t cp, char* out) noexcept {
  auto put = [&](std::size_t i, std::uint32_t v) { out[i] = static_cast<char>(static_cast<unsigned char>(v)); };
  // The continuation byte of the six bits of `cp` from `shift` up.
  auto continuation = [cp](unsigned shift) -> std::uint32_t {
    return utf8::bytes::kContinuationFirst | ((cp >> shift) & utf8::bytes::kContinuationPayload);
  };
  if (cp < kTwoBytesFrom) {
    put(0, cp);
    return 1;
  }
  if (cp < kThreeBytesFrom) {
    put(0, kTwoByteLead | (cp >> kBits));
    put(1, continuation(0));
    return 2;
  }
  if (cp < kFourBytesFrom) {
    put(0, kThreeByteLead | (cp >> (2 * kBits)));
    put(1, continuation(kBits));
    put(2, continuation(0));
    return 3;
  }
  put(0, kFourByteLead | (cp >> (3 * kBits)));
  put(1, continuation(2 * kBits));
  put(2, continuation(kBits));
  put(3, continuation(0));
  return 4;
}

// ASCII: the letters are exactly A-Z and a-z, and lower-casing maps A-Z to
// a-z and leaves every other ASCII character as it is. Setting bit 5 maps
// A-Z onto a-z and no other ASCII character into a-z, so one test decides.
constexpr unsigned char kAsciiLowerBit = 0x20;
constexpr unsigned kAsciiLetters = 26;

inline std::size_t putAscii(unsigned char byte, char* out) noexcept {
  const auto lower = static_cast<unsigned char>(byte | kAsciiLowerBit);
  *out = static_cast<char>(lower);
  return static_cast<unsigned>(lower - 'a') < kAsciiLetters ? 1 : 0;
}

// Eight bytes read at once, and the top bit of each: all clear is ASCII.
constexpr std::size_t kChunkBytes = sizeof(std::uint64_t);
constexpr std::uint64_t kTopBits = 0x8080808080808080ULL;

}  // namespace

std::size_t normalizeInto(std::string_view value, char* out) noexcept {
  const char* const start = out;
  const char* p = value.data();
  const char* const end = p + value.size();
  while (p != end) {
    // Eight ASCII bytes at a time while there are eight.
    if (end - p >= static_cast<std::ptrdiff_t>(kChunkBytes)) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p, kChunkBytes);
      if ((chunk & kTopBits) == 0) {
        for (std::size_t i = 0; i < kChunkBytes; ++i) out += putAscii(static_cast<unsigned char>(p[i]), out);
        p += kChunkBytes;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < utf8::bytes::kAsciiEnd) {
      out += putAscii(byte, out);
      ++p;
      continue;
    }
    const utf8::Decoded d = utf8::decode(std::string_view(p, static_cast<std::size_t>(end - p)));
    p += d.width;
    if (d.codePoint == utf8::kReplacementChar) continue;  // not a letter either way
    const auto lower = u_tolower(static_cast<UChar32>(d.codePoint));
    if ((U_GET_GC_MASK(lower) & U_GC_L_MASK) != 0) out += encode(static_cast<char32_t>(lower), out);
  }
  return static_cast<std::size_t>(out - start);
}

std::string normalizeWord(std::string_view value) {
  std::string out(maxNormalizedBytes(value.size()), '\0');
  out.resize(normalizeInto(value, out.data()));
  return out;
}

}  // namespace lexavane::solver
