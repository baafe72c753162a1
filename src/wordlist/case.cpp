/*
 * Counts capitals and small letters by ICU's character properties, and lower-cases words with a
 * short path for plain ASCII.
 */
#include "wordlist/case.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

#include "support/utf8.hpp"

namespace lexavane::wordlist {

namespace {

constexpr char32_t kAsciiEnd = 0x80;

}  // namespace

Casing casingOf(std::string_view form) {
  Casing casing;
  bool seenLetter = false;
  utf8::forEachCodePoint(form, [&](char32_t codePoint) {
    const auto c = static_cast<UChar32>(codePoint);
    if (c == '.' || static_cast<bool>(u_isdigit(c))) casing.digitOrPeriod = true;
    if (!static_cast<bool>(u_isalpha(c))) return;
    const bool upper = static_cast<bool>(u_isUUppercase(c)) || static_cast<bool>(u_istitle(c));
    if (upper) ++casing.upper;
    if (static_cast<bool>(u_isULowercase(c))) ++casing.lower;
    // Digits and signs before the first letter have returned already, so 3D begins with a capital;
    // a caseless first letter settles this as false.
    if (!seenLetter) casing.firstIsUpper = upper;
    seenLetter = true;
  });
  return casing;
}

std::string lowerCase(std::string_view form, const std::string& locale) {
  bool ascii = true;
  for (const char c : form) ascii = ascii && static_cast<unsigned char>(c) < kAsciiEnd;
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
  // ICU gets the whole form because context matters: Σ at the end of a word becomes ς, elsewhere
  // σ.
  text.toLower(icu::Locale(locale.c_str()));
  text.toUTF8String(out);
  return out;
}

}  // namespace lexavane::wordlist
