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

// foldMask of each byte's mask: foldMask of a word's mask is the union of
// its bytes' entries, so one pass gives both.
constexpr auto kByteFilters = [] {
  std::array<std::uint16_t, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) table[b] = Dictionary::foldMask(kByteMasks[b]);
  return table;
}();

// The repeat bit of each byte value: the letters of kRepeatedLetters their
// bit from kRepeatedShift on, any other byte none.
constexpr auto kByteRepeats = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t k = 0; k < Dictionary::kRepeatedLetters.size(); ++k) {
    table[static_cast<unsigned char>(Dictionary::kRepeatedLetters[k])] = std::uint32_t{1}
                                                                         << (Dictionary::kRepeatedShift + k);
  }
  return table;
}();

struct Masks {
  std::uint32_t mask = 0;
  std::uint16_t filter = 0;
};

// The letter mask, repeats included, and the pre-filter mask, which leaves
// the repeats out (it stays a test that every buildable word passes).
Masks masksOf(std::string_view word) noexcept {
  Masks m;
  std::uint32_t seen = 0;
  for (char c : word) {
    const auto b = static_cast<unsigned char>(c);
    const std::uint32_t repeat = kByteRepeats[b];
    m.mask |= kByteMasks[b] | (seen & repeat);
    seen |= repeat;
    m.filter = static_cast<std::uint16_t>(m.filter | kByteFilters[b]);
  }
  return m;
}

}  // namespace

std::uint32_t letterMask(std::string_view word) noexcept { return masksOf(word).mask; }

Dictionary::Builder::Builder(std::size_t words, std::size_t bytes) {
  dictionary_.bytes_.resize(bytes);
  dictionary_.offsets_.reserve(words + 1);
  dictionary_.masks_.reserve(words);
  dictionary_.filters_.reserve(words);
}

void Dictionary::Builder::add(std::string_view word) {
  auto& bytes = dictionary_.bytes_;
  if (used_ + word.size() > bytes.size()) bytes.resize(std::max(used_ + word.size(), 2 * bytes.size()));
  std::memcpy(bytes.data() + used_, word.data(), word.size());
  used_ += word.size();
  dictionary_.offsets_.push_back(static_cast<std::uint32_t>(used_));
  const Masks m = masksOf(word);
  dictionary_.masks_.push_back(m.mask);
  dictionary_.filters_.push_back(m.filter);
}

Dictionary Dictionary::Builder::finish() && {
  dictionary_.bytes_.resize(used_);
  dictionary_.bytes_.shrink_to_fit();
  dictionary_.offsets_.shrink_to_fit();
  dictionary_.masks_.shrink_to_fit();
  dictionary_.filters_.shrink_to_fit();
  return std::move(dictionary_);
}

Dictionary::Filler::Filler(std::size_t words, std::size_t bytes) {
  dictionary_.bytes_.resize(bytes);
  dictionary_.offsets_.resize(words + 1);
  dictionary_.masks_.resize(words);
  dictionary_.filters_.resize(words);
}

void Dictionary::Filler::put(std::size_t index, std::size_t at, std::string_view word) noexcept {
  std::memcpy(dictionary_.bytes_.data() + at, word.data(), word.size());
  dictionary_.offsets_[index + 1] = static_cast<std::uint32_t>(at + word.size());
  const Masks m = masksOf(word);
  dictionary_.masks_[index] = m.mask;
  dictionary_.filters_[index] = m.filter;
}

Dictionary Dictionary::Filler::finish() && { return std::move(dictionary_); }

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
