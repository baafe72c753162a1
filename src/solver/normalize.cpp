#include "solver/normalize.hpp"

#include <unicode/uchar.h>

#include "solver/utf8.hpp"

namespace lexavane::solver {

void appendNormalized(std::string_view value, std::string& out) {
  std::size_t i = 0;
  while (i < value.size()) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x80) {
      // ASCII: the letters are exactly A-Z and a-z, and lower-casing maps
      // A-Z to a-z and leaves every other ASCII character as it is.
      if (byte >= 'A' && byte <= 'Z') {
        out.push_back(static_cast<char>(byte + ('a' - 'A')));
      } else if (byte >= 'a' && byte <= 'z') {
        out.push_back(static_cast<char>(byte));
      }
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(value.substr(i));
    i += d.width;
    if (d.codePoint == utf8::replacementChar) continue;  // not a letter either way
    const auto lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(d.codePoint)));
    if ((U_GET_GC_MASK(static_cast<UChar32>(lower)) & U_GC_L_MASK) != 0) utf8::append(out, lower);
  }
}

std::string normalizeWord(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  appendNormalized(value, out);
  return out;
}

}  // namespace lexavane::solver
