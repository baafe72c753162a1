#include "wordlist/accent_folder.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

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

bool isMark(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0; }

void appendUtf8(UChar32 c, std::string& out) {
  auto put = [&](std::uint32_t byte) { out.push_back(static_cast<char>(static_cast<std::uint8_t>(byte))); };
  const auto v = static_cast<std::uint32_t>(c);
  if (v < 0x80) {
    put(v);
  } else if (v < 0x800) {
    put(0xC0 | (v >> 6));
    put(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    put(0xE0 | (v >> 12));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  } else {
    put(0xF0 | (v >> 18));
    put(0x80 | ((v >> 12) & 0x3F));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  }
}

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
  if (U_FAILURE(status) || nfd == nullptr) {
    return Error(std::string("load Unicode decompositions: ") + u_errorName(status));
  }
  return AccentFolder(nfd);
}

const std::string& AccentFolder::foldCodePoint(UChar32 c) {
  auto found = cache_.find(c);
  if (found != cache_.end()) return found->second;
  std::string folded;
  icu::UnicodeString decomposition;
  if (isMark(c)) {
    // A mark written on its own folds away with the letter it sits on.
  } else if (nfd_->getDecomposition(c, decomposition)) {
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
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
  const auto length = static_cast<std::int32_t>(word.size());
  for (std::int32_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      out.push_back(word[static_cast<std::size_t>(i)]);
      ++i;
      continue;
    }
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out.append(word.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      out.append(foldCodePoint(c));
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> foldedOwnLetters(const Language& language, AccentFolder& folder) {
  std::vector<std::pair<std::string, std::string>> merged;
  const std::string& letters = language.ownLetters;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(letters.data());
  const auto length = static_cast<std::int32_t>(letters.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    std::string letter = letters.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    std::string folded = folder.fold(letter);
    if (folded != letter) merged.emplace_back(std::move(letter), std::move(folded));
  }
  return merged;
}

}  // namespace lexavane::wordlist
