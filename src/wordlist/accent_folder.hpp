#pragma once

// Folding: a word as a player types it on a keyboard without accents.
// Marks go (é is e, й is и, ά is α), and the letters that carry a stroke or
// are written joined, which do not decompose, become their plain letters
// (ł is l, ø is o, ß is ss, œ is oe); Greek final ς becomes σ, as the tiles
// have only one sigma.

#include <unicode/normalizer2.h>
#include <unicode/umachine.h>

#include <boost/unordered/unordered_flat_map.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "wordlist/languages.hpp"

namespace lexavane::wordlist {

class AccentFolder {
 public:
  // Fails only when ICU's normalization data cannot be loaded.
  static ErrorOr<AccentFolder> create();

  // `word` folded, UTF-8; ill-formed bytes pass through.
  //
  //   fold("Żółw") == "Zolw";  fold("ёлка") == "елка"
  std::string fold(std::string_view word);

 private:
  explicit AccentFolder(const icu::Normalizer2* nfd) : nfd_(nfd) {}
  const std::string& foldCodePoint(UChar32 c);

  const icu::Normalizer2* nfd_;  // owned by ICU
  boost::unordered_flat_map<UChar32, std::string> cache_;
};

// The own letters of `language` that folding changes, each with what it
// becomes: {"ą", "a"}, {"ł", "l"}. Empty when folding merges no tiles.
std::vector<std::pair<std::string, std::string>> foldedOwnLetters(const Language& language, AccentFolder& folder);

}  // namespace lexavane::wordlist
