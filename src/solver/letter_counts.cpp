/*
 * Tallies a text's code points into counts with a summary mask, and checks words against such a
 * tally. Letters a-z index an array directly, while anything else, capitals included, takes a
 * linear search of a short list. canBuild keeps its own running tally of the word and compares it
 * with count() at each step, without using the mask.
 */
#include "solver/letter_counts.hpp"

#include <algorithm>

#include "solver/dictionary.hpp"
#include "support/utf8.hpp"

namespace lexavane::solver {

std::uint32_t LetterCounts::count(char32_t codePoint) const noexcept {
  if (codePoint >= U'a' && codePoint <= U'z') return az[codePoint - U'a'];
  for (const auto& [cp, n] : others) {
    if (cp == codePoint) return n;
  }
  return 0;
}

LetterCounts letterCounts(std::string_view text) {
  LetterCounts counts;
  utf8::forEachCodePoint(text, [&](char32_t cp) {
    if (cp >= U'a' && cp <= U'z') {
      ++counts.az[cp - U'a'];
      counts.mask |= std::uint32_t{1} << (cp - U'a');
      return;
    }
    counts.mask |= Dictionary::kOtherLettersBit;
    for (auto& [known, n] : counts.others) {
      if (known == cp) {
        ++n;
        return;
      }
    }
    counts.others.emplace_back(cp, 1);
  });
  // Runs after the whole text is counted, since a letter's second occurrence may come last.
  for (std::size_t k = 0; k < Dictionary::kRepeatedLetters.size(); ++k) {
    if (counts.az[static_cast<std::size_t>(Dictionary::kRepeatedLetters[k] - 'a')] >= 2) {
      counts.mask |= std::uint32_t{1} << (Dictionary::kRepeatedShift + static_cast<int>(k));
    }
  }
  return counts;
}

bool canBuild(std::string_view word, const LetterCounts& available) {
  CountsAz usedAz{};
  std::vector<std::pair<char32_t, std::uint32_t>> usedOthers;
  while (!word.empty()) {
    const utf8::Decoded d = utf8::decode(word);
    word.remove_prefix(d.width);
    const char32_t cp = d.codePoint;
    std::uint32_t used;
    if (cp >= U'a' && cp <= U'z') {
      used = ++usedAz[cp - U'a'];
    } else {
      auto it =
          std::find_if(usedOthers.begin(), usedOthers.end(), [cp](const auto& entry) { return entry.first == cp; });
      // Continues with the iterator insert returns, as growing the vector invalidates the old one.
      if (it == usedOthers.end()) it = usedOthers.insert(usedOthers.end(), {cp, 0});
      used = ++it->second;
    }
    // With one 'e' available, "eel" fails at its second letter (2 > 1); a letter not available
    // counts 0 and fails at once.
    if (used > available.count(cp)) return false;  // over-used: the rest need not be read
  }
  return true;
}

}  // namespace lexavane::solver
