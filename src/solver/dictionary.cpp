#include "solver/dictionary.hpp"

#include <algorithm>
#include <iterator>
#include <ranges>

namespace lexavane::solver {

static_assert(std::random_access_iterator<Dictionary::iterator>);
static_assert(std::ranges::random_access_range<const Dictionary>);

std::uint32_t letterMask(std::string_view word) noexcept {
  std::uint32_t mask = 0;
  for (char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    // Any byte outside a-z belongs to (or is) a code point outside a-z.
    const unsigned letter = byte - unsigned{'a'};
    mask |= letter < 26 ? std::uint32_t{1} << letter : Dictionary::otherLettersBit;
  }
  return mask;
}

Dictionary::Builder::Builder(std::size_t words, std::size_t bytes) {
  dictionary_.bytes_.reserve(bytes);
  dictionary_.offsets_.reserve(words + 1);
  dictionary_.masks_.reserve(words);
}

void Dictionary::Builder::add(std::string_view word) {
  dictionary_.bytes_.append(word);
  dictionary_.offsets_.push_back(static_cast<std::uint32_t>(dictionary_.bytes_.size()));
  dictionary_.masks_.push_back(letterMask(word));
}

Dictionary Dictionary::Builder::finish() && {
  dictionary_.bytes_.shrink_to_fit();
  dictionary_.offsets_.shrink_to_fit();
  dictionary_.masks_.shrink_to_fit();
  return std::move(dictionary_);
}

Dictionary Dictionary::fromSorted(std::span<const std::string_view> words) {
  std::size_t total = 0;
  for (std::string_view word : words) total += word.size();
  Builder builder(words.size(), total);
  for (std::string_view word : words) builder.add(word);
  return std::move(builder).finish();
}

Dictionary Dictionary::fromWords(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  std::vector<std::string_view> views(words.begin(), words.end());
  return fromSorted(views);
}

}  // namespace lexavane::solver
