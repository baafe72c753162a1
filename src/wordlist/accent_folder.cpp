/*
 * Strips accents from UTF-8 words one code point at a time. ASCII and ill-formed bytes are copied
 * as they are; any other code point is taken apart by ICU's canonical decomposition, loses its
 * marks, and has what remains looked up among the plain letters. Results go into a cache that
 * later words share, so folding a word changes the folder. The own letters of a language take the
 * same path, to find those that folding would merge.
 */
#include "wordlist/accent_folder.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>

#include "support/utf8.hpp"

namespace lexavane::wordlist {
namespace {

struct Plain {
  UChar32 letter;
  std::string_view plain;
};

// Letters that Unicode does not decompose into a base letter and a mark.
constexpr std::array kPlainLetters{
    Plain{0x0141, "L"},  Plain{0x0142, "l"},  Plain{0x0110, "D"},  Plain{0x0111, "d"},  Plain{0x00D8, "O"},
    Plain{0x00F8, "o"},  Plain{0x0126, "H"},  Plain{0x0127, "h"},  Plain{0x0131, "i"},  Plain{0x0166, "T"},
    Plain{0x0167, "t"},  Plain{0x00DF, "ss"}, Plain{0x1E9E, "SS"}, Plain{0x00C6, "AE"}, Plain{0x00E6, "ae"},
    Plain{0x0152, "OE"}, Plain{0x0153, "oe"}, Plain{0x013F, "L"},  Plain{0x0140, "l"},  Plain{0x03C2, "\u03C3"},
};

constexpr char32_t kAsciiEnd = 0x80;

// Nonspacing and enclosing marks count; spacing combining marks (category Mc) do not, so vowel
// signs of that kind stay in the word.
bool isMark(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0; }

void appendUtf8(UChar32 c, std::string& out) { icu::UnicodeString(c).toUTF8String(out); }

void appendPlain(UChar32 c, std::string& out) {
  for (const Plain& p : kPlainLetters) {
    if (p.letter == c) {
      out.append(p.plain);
      return;
    }
  }
  appendUtf8(c, out);
}

}  // namespace

ErrorOr<AccentFolder> AccentFolder::create() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (static_cast<bool>(U_FAILURE(status)) || nfd == nullptr) {
    return Error(std::string("load Unicode decompositions: ") + u_errorName(status));
  }
  return AccentFolder(nfd);
}

// The reference points into a flat map, whose entries move when it grows, so it must be used
// before the next call; fold appends it at once. A lone mark is cached too, as an empty string.
const std::string& AccentFolder::foldCodePoint(UChar32 c) {
  auto found = cache_.find(c);
  if (found != cache_.end()) return found->second;
  std::string folded;
  icu::UnicodeString decomposition;
  if (isMark(c)) {
    // A mark written on its own folds away with the letter it sits on.
  } else if (static_cast<bool>(nfd_->getDecomposition(c, decomposition))) {
    bool marked = false;
    for (std::int32_t i = 0; i < decomposition.length(); i = decomposition.moveIndex32(i, 1)) {
      marked = marked || isMark(decomposition.char32At(i));
    }
    // Hangul syllables decompose into letters, not marks: they stay whole.
    if (!marked) {
      appendPlain(c, folded);
    } else {
      for (std::int32_t i = 0; i < decomposition.length(); i = decomposition.moveIndex32(i, 1)) {
        const UChar32 part = decomposition.char32At(i);
        // A base letter can still need the table: ǿ decomposes into ø and an acute, the acute
        // goes, and ø then becomes o.
        if (!isMark(part)) appendPlain(part, folded);
      }
    }
  } else {
    appendPlain(c, folded);
  }
  return cache_.emplace(c, std::move(folded)).first->second;
}

std::string AccentFolder::fold(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  while (!word.empty()) {
    const utf8::Decoded d = utf8::decode(word);
    if (d.codePoint < kAsciiEnd) {
      out.push_back(word.front());
    } else if (d.illFormed != 0) {
      out.append(word.substr(0, d.width));
    } else {
      out.append(foldCodePoint(static_cast<UChar32>(d.codePoint)));
    }
    word.remove_prefix(d.width);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> foldedOwnLetters(const Language& language, AccentFolder& folder) {
  std::vector<std::pair<std::string, std::string>> merged;
  std::string_view letters = language.ownLetters;
  while (!letters.empty()) {
    // One code point is taken as one letter, so ownLetters must hold precomposed letters; a base
    // letter with a combining mark would be split in two.
    const std::size_t width = utf8::decode(letters).width;
    std::string letter(letters.substr(0, width));
    letters.remove_prefix(width);
    std::string folded = folder.fold(letter);
    if (folded != letter) merged.emplace_back(std::move(letter), std::move(folded));
  }
  return merged;
}

}  // namespace lexavane::wordlist
