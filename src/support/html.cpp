/*
 * Copies text in runs: the scan steps over bytes that can stay, and each sequence that cannot
 * first flushes the run before it, then appends its replacement.
 */
#include "support/html.hpp"

#include "support/utf8.hpp"

namespace lexavane {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
  std::size_t plain = 0;  // start of the run not yet copied
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::string_view replacement;
    std::size_t width = 1;
    if (c < utf8::bytes::kAsciiEnd) {
      switch (c) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '"': replacement = "&#34;"; break;
        case '\'': replacement = "&#39;"; break;
        case '\0': replacement = kReplacementCharacter; break;
        // This continues the while loop, skipping the flush below, so the byte stays in the run.
        default: ++i; continue;
      }
    } else {
      const utf8::Decoded decoded = utf8::decode(text.substr(i));
      if (decoded.illFormed == 0) {
        i += decoded.width;
        continue;
      }
      replacement = kReplacementCharacter;
      // Not decoded.width, which is 1 here: E2 82 before "a" gives illFormed 2, so one U+FFFD
      // covers both bytes and "a" survives.
      width = decoded.illFormed;
    }
    out.append(text, plain, i - plain);
    out.append(replacement);
    i += width;
    plain = i;
  }
  // With no replacements this copies the whole text; after one at the very end, nothing.
  out.append(text, plain, text.size() - plain);
}

}  // namespace lexavane
