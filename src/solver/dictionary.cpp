#include "solver/dictionary.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <ranges>

namespace lexavane::solver {

static_assert(std::random_access_iterator<Dictionary::iterator>);
static_assert(std::ranges::random_access_range<const Dictionary>);

namespace {

// The mask bit of each byte value: a-z their own bit, any other byte (part
// of, or all of, a code point outside a-z) the other-letters bit.
constexpr auto kByteMasks = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    table[b] = b >= 'a' && b <= 'z' ? std::uint32_t{1} << (b - 'a') : Dictionary::kOtherLettersBit;
  }
  return table;
}();

}  // namespace

std::uint32_t letterMask(std::string_view word) noexcept {
  std::uint32_t mask = 0;
  for (char c : word) mask |= kByteMasks[static_cast<unsigned char>(c)];
  return mask;
}

Dictionary::Builder::Builder(std::size_t words, std::size_t bytes) {
  dictionary_.bytes_.resize(bytes);
  dictionary_.offsets_.reserve(words + 1);
  dictionary_.masks_.reserve(words);
  dictionary_.filters_.reserve(words);
}

void Dictionary::Builder::add(std::string_view word) {
  std::string& bytes = dictionary_.bytes_;
  if (used_ + word.size() > bytes.size()) bytes.resize(std::max(used_ + word.size(), 2 * bytes.size()));
  std::memcpy(bytes.data() + used_, word.data(), word.size());
  used_ += word.size();
  dictionary_.offsets_.push_back(static_cast<std::uint32_t>(used_));
  const std::uint32_t mask = letterMask(word);
  dictionary_.masks_.push_back(mask);
  dictionary_.filters_.push_back(foldMask(mask));
}

Dictionary Dictionary::Builder::finish() && {
  dictionary_.bytes_.resize(used_);
  dictionary_.bytes_.shrink_to_fit();
  dictionary_.offsets_.shrink_to_fit();
  dictionary_.masks_.shrink_to_fit();
  dictionary_.filters_.shrink_to_fit();
  return std::move(dictionary_);
}

Dictionary Dictionary::fromSorted(std::span<const std::string_view> words) {
  std::size_t total = 0;
  for (std::string_view word : words) total += word.size();
  Builder builder(words.size(), total);
  for (std::string_view word : words) builder.add(word);
  return std::move(builder).finish();
}

Dictionary Dictionary::concatenate(std::span<const Dictionary> parts) {
  Dictionary whole;
  std::size_t words = 0;
  std::size_t bytes = 0;
  for (const Dictionary& part : parts) {
    words += part.size();
    bytes += part.bytes_.size();
  }
  whole.bytes_.reserve(bytes);
  whole.offsets_.reserve(words + 1);
  whole.masks_.reserve(words);
  whole.filters_.reserve(words);
  for (const Dictionary& part : parts) {
    const auto base = static_cast<std::uint32_t>(whole.bytes_.size());
    whole.bytes_ += part.bytes_;
    for (std::size_t i = 1; i < part.offsets_.size(); ++i) whole.offsets_.push_back(base + part.offsets_[i]);
    whole.masks_.insert(whole.masks_.end(), part.masks_.begin(), part.masks_.end());
    whole.filters_.insert(whole.filters_.end(), part.filters_.begin(), part.filters_.end());
  }
  return whole;
}

Dictionary Dictionary::fromWords(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  std::vector<std::string_view> views(words.begin(), words.end());
  return fromSorted(views);
}

}  // namespace lexavane::solver
