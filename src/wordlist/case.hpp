#pragma once

// Letter case as the game rules see it, for every script ICU knows: which
// letters of a form are capitals, and the form in lower case.

#include <string>
#include <string_view>

namespace lexavane::wordlist {

// The cased letters of a form and where its capitals stand. Caseless letters
// (Arabic, Hebrew, CJK, modifier letters) count in neither.
struct Casing {
  int upper = 0;              // capitals and title-case letters (İ, Σ, ǅ)
  int lower = 0;              // small letters (ı, ς, ß)
  bool firstIsUpper = false;  // the first letter of the form is a capital
  bool digitOrPeriod = false;
};

// The casing of `form`, UTF-8; ill-formed bytes count as nothing.
//
//   casingOf("ΑΘΗΝΑ").upper == 5;  casingOf("İzmir").firstIsUpper
Casing casingOf(std::string_view form);

// `form` in lower case by the rules of `locale` ("tr": I becomes ı and İ
// becomes i).
std::string lowerCase(std::string_view form, const std::string& locale);

}  // namespace lexavane::wordlist
