#include "solver/dictionary.hpp"

#include <algorithm>

#include "solver/utf8.hpp"

namespace lexavane::solver {

std::uint32_t letterMask(std::string_view word) noexcept {
  std::uint32_t mask = 0;
  for (char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'a' && byte <= 'z') {
      mask |= std::uint32_t{1} << (byte - 'a');
    } else {
      // Any other byte belongs to (or is) a code point outside a-z.
      mask |= Dictionary::otherLettersBit;
    }
  }
  return mask;
}

Dictionary Dictionary::fromSorted(std::span<const std::string_view> words) {
  std::size_t total = 0;
  for (std::string_view word : words) total += word.size();
  Dictionary d;
  d.bytes_.reserve(total);
  d.offsets_.reserve(words.size() + 1);
  d.masks_.reserve(words.size());
  for (std::string_view word : words) {
    d.bytes_.append(word);
    d.offsets_.push_back(static_cast<std::uint32_t>(d.bytes_.size()));
    d.masks_.push_back(letterMask(word));
  }
  return d;
}

Dictionary Dictionary::fromWords(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  std::vector<std::string_view> views(words.begin(), words.end());
  return fromSorted(views);
}

}  // namespace lexavane::solver
