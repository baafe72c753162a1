#include "solver/normalize.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

#include "support/utf8.hpp"

namespace lexavane::solver {
namespace {

// Appends the UTF-8 form of `cp` at `out`; returns the bytes written.
std::size_t encode(char32_t cp, char* out) noexcept {
  auto put = [&](std::size_t i, std::uint32_t v) { out[i] = static_cast<char>(static_cast<unsigned char>(v)); };
  if (cp < 0x80) {
    put(0, cp);
    return 1;
  }
  if (cp < 0x800) {
    put(0, 0xC0 | (cp >> 6));
    put(1, 0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    put(0, 0xE0 | (cp >> 12));
    put(1, 0x80 | ((cp >> 6) & 0x3F));
    put(2, 0x80 | (cp & 0x3F));
    return 3;
  }
  put(0, 0xF0 | (cp >> 18));
  put(1, 0x80 | ((cp >> 12) & 0x3F));
  put(2, 0x80 | ((cp >> 6) & 0x3F));
  put(3, 0x80 | (cp & 0x3F));
  return 4;
}

// ASCII: the letters are exactly A-Z and a-z, and lower-casing maps A-Z to
// a-z and leaves every other ASCII character as it is. Setting bit 5 maps
// A-Z onto a-z and no other ASCII character into a-z, so one test decides.
inline std::size_t putAscii(unsigned char byte, char* out) noexcept {
  const auto lower = static_cast<unsigned char>(byte | 0x20);
  *out = static_cast<char>(lower);
  return static_cast<unsigned>(lower - 'a') < 26u ? 1 : 0;
}

}  // namespace

std::size_t normalizeInto(std::string_view value, char* out) noexcept {
  const char* const start = out;
  const char* p = value.data();
  const char* const end = p + value.size();
  while (p != end) {
    // Eight ASCII bytes at a time while there are eight.
    if (end - p >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      if ((chunk & 0x8080808080808080ull) == 0) {
        for (int i = 0; i < 8; ++i) out += putAscii(static_cast<unsigned char>(p[i]), out);
        p += 8;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x80) {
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
