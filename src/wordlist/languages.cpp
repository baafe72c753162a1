#include "wordlist/languages.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace lexavane::wordlist {
namespace {

struct Entry {
  std::string_view code;
  std::string_view name;
  bool capitalizesNouns;
  std::string_view ownLetters;
};

// Every language Debian has an aspell dictionary for, and English. Own
// letters are those that folding would change: letters that do not
// decompose and carry no mark (Ukrainian ґ, Icelandic ð) are never folded
// and need no entry. Where a game edition's tiles are not known here, every
// letter with a mark of the alphabet is listed, so that folding asks first.
constexpr std::array kLanguages{
    Entry{"af", "Afrikaans", false, ""},
    Entry{"am", "Amharic", false, ""},
    // Hamza and madda carriers are letters of their own.
    Entry{"ar", "Arabic", false, "آأإؤئ"},
    Entry{"az", "Azerbaijani", false, "çğıöşü"},
    Entry{"be", "Belarusian", false, "ёйў"},
    Entry{"bg", "Bulgarian", false, "й"},
    Entry{"br", "Breton", false, "ñù"},
    Entry{"ca", "Catalan", false, "ç"},
    Entry{"cs", "Czech", false, "áčďéěíňóřšťúůýž"},
    Entry{"cy", "Welsh", false, ""},
    Entry{"da", "Danish", false, "åæø"},
    Entry{"de", "German", true, "äöü"},
    Entry{"el", "Greek", false, ""},
    Entry{"en", "English", false, ""},
    Entry{"eo", "Esperanto", false, "ĉĝĥĵŝŭ"},
    Entry{"es", "Spanish", false, "ñ"},
    Entry{"et", "Estonian", false, "äõöüšž"},
    Entry{"eu", "Basque", false, "ñ"},
    Entry{"fa", "Persian", false, "آأؤئ"},
    Entry{"fi", "Finnish", false, "äåö"},
    Entry{"fo", "Faroese", false, "áæíóøúý"},
    Entry{"fr", "French", false, ""},
    Entry{"ga", "Irish", false, "áéíóú"},
    Entry{"gl", "Galician", false, "ñ"},
    Entry{"he", "Hebrew", false, ""},
    Entry{"hr", "Croatian", false, "čćđšž"},
    Entry{"hsb", "Upper Sorbian", false, "čćěłńóřšźž"},
    Entry{"hu", "Hungarian", false, "áéíóöőúüű"},
    Entry{"hy", "Armenian", false, ""},
    Entry{"is", "Icelandic", false, "áæéíóöúý"},
    Entry{"it", "Italian", false, ""},
    Entry{"kk", "Kazakh", false, "ёй"},
    Entry{"ku", "Kurdish", false, "çêîşû"},
    Entry{"lb", "Luxembourgish", true, "äéë"},
    Entry{"lt", "Lithuanian", false, "ąčėęįšūųž"},
    Entry{"lv", "Latvian", false, "āčēģīķļņšūž"},
    Entry{"nb", "Norwegian", false, "åæø"},
    Entry{"nl", "Dutch", false, ""},
    Entry{"nn", "Norwegian", false, "åæø"},
    Entry{"no", "Norwegian", false, "åæø"},
    Entry{"pl", "Polish", false, "ąćęłńóśźż"},
    Entry{"pt", "Portuguese", false, "ç"},
    Entry{"ro", "Romanian", false, ""},
    Entry{"ru", "Russian", false, "ёй"},
    Entry{"sk", "Slovak", false, "áäčďéíĺľňóôŕšťúýž"},
    Entry{"sl", "Slovenian", false, "čšž"},
    Entry{"sr", "Serbian", false, "čćđšž"},
    Entry{"sv", "Swedish", false, "åäö"},
    Entry{"tl", "Tagalog", false, "ñ"},
    Entry{"tr", "Turkish", false, "çğıöşü"},
    Entry{"uk", "Ukrainian", false, "їй"},
    Entry{"uz", "Uzbek", false, "ёйў"},
};

// Languages whose apostrophe belongs to the spelling of a word: the
// Ukrainian and Belarusian separating apostrophe, the Breton letter c'h.
constexpr std::array<std::string_view, 3> kApostropheInWords{"be", "br", "uk"};

}  // namespace

Language findLanguage(std::string_view code) {
  std::string base(code.substr(0, code.find_first_of("-_")));
  std::transform(base.begin(), base.end(), base.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  const auto* entry =
      std::find_if(kLanguages.begin(), kLanguages.end(), [&](const Entry& e) { return e.code == base; });
  if (entry == kLanguages.end()) return Language{"", std::string(code), false, false, "", false, true, false};
  const bool elides =
      std::find(kApostropheInWords.begin(), kApostropheInWords.end(), entry->code) == kApostropheInWords.end();
  return Language{std::string(entry->code),
                  std::string(entry->name),
                  entry->capitalizesNouns,
                  entry->code == "en",
                  std::string(entry->ownLetters),
                  true,
                  elides,
                  entry->code == "pt"};
}

std::string caseLocale(const Language& language) { return language.code.empty() ? "root" : language.code; }

}  // namespace lexavane::wordlist
