#include "support/html.hpp"

namespace lexavane {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of `s`, or minus
// the length of its longest ill-formed prefix, which a decoder replaces by a
// single U+FFFD (the WHATWG "maximal subpart" rule).
int utf8Sequence(std::string_view s) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(s[at]); };
  unsigned lead = byte(0);
  std::size_t need = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return -1;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= s.size() || byte(k) < low || byte(k) > high) return -static_cast<int>(k);
    low = 0x80;
    high = 0xBF;
  }
  return static_cast<int>(need + 1);
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
  std::size_t plain = 0;  // start of the run not yet copied
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::string_view replacement;
    std::size_t width = 1;
    if (c < 0x80) {
      switch (c) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '"': replacement = "&#34;"; break;
        case '\'': replacement = "&#39;"; break;
        case '\0': replacement = kReplacementCharacter; break;
        default: ++i; continue;
      }
    } else {
      int sequence = utf8Sequence(text.substr(i));
      if (sequence > 0) {
        i += static_cast<std::size_t>(sequence);
        continue;
      }
      replacement = kReplacementCharacter;
      width = static_cast<std::size_t>(-sequence);
    }
    out.append(text, plain, i - plain);
    out.append(replacement);
    i += width;
    plain = i;
  }
  out.append(text, plain, text.size() - plain);
}

}  // namespace lexavane
