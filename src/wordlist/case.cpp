#include "wordlist/case.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace lexavane::wordlist {

Casing casingOf(std::string_view form) {
  Casing casing;
  bool seenLetter = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(form.data());
  const auto length = static_cast<std::int32_t>(form.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;
    if (c == '.' || u_isdigit(c)) casing.digitOrPeriod = true;
    if (!u_isalpha(c)) continue;
    const bool upper = u_isUUppercase(c) || u_istitle(c);
    if (upper) ++casing.upper;
    if (u_isULowercase(c)) ++casing.lower;
    if (!seenLetter) casing.firstIsUpper = upper;
    seenLetter = true;
  }
  return casing;
}

std::string lowerCase(std::string_view form, const std::string& locale) {
  bool ascii = true;
  for (const char c : form) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out;
  if (ascii && locale != "tr" && locale != "az") {
    out.assign(form);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(form.data(), static_cast<std::int32_t>(form.size())));
  text.toLower(icu::Locale(locale.c_str()));
  text.toUTF8String(out);
  return out;
}

}  // namespace lexavane::wordlist
