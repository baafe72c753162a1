#include "solver/dictionary.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <ranges>

#include "solver/parallel.hpp"

namespace lexavane::solver {

static_assert(std::random_access_iterator<Dictionary::iterator>);
static_assert(std::ranges::random_access_range<const Dictionary>);

namespace {

// The words of one task of Filler::finish.
constexpr std::size_t kMaskChunk = std::size_t{1} << 15;

// The mask bit of each byte value: a-z their own bit, any other byte (part
// of, or all of, a code point outside a-z) the other-letters bit.
constexpr auto kByteMasks = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    table[b] = b >= 'a' && b <= 'z' ? std::uint32_t{1} << (b - 'a') : Dictionary::kOtherLettersBit;
  }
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

}  // namespace

std::uint32_t letterMask(std::string_view word) noexcept {
  std::uint32_t mask = 0;
  std::uint32_t seen = 0;
  for (char c : word) {
    const auto b = static_cast<unsigned char>(c);
    const std::uint32_t repeat = kByteRepeats[b];
    mask |= kByteMasks[b] | (seen & repeat);
    seen |= repeat;
  }
  return mask;
}

Dictionary::Builder::Builder(std::size_t words, std::size_t bytes) {
  dictionary_.bytes_.resize(bytes);
  dictionary_.offsets_.reserve(words + 1);
  dictionary_.masks_.reserve(words);
}

void Dictionary::Builder::add(std::string_view word) {
  auto& bytes = dictionary_.bytes_;
  if (used_ + word.size() > bytes.size()) bytes.resize(std::max(used_ + word.size(), 2 * bytes.size()));
  std::memcpy(bytes.data() + used_, word.data(), word.size());
  used_ += word.size();
  dictionary_.offsets_.push_back(static_cast<std::uint32_t>(used_));
  dictionary_.masks_.push_back(letterMask(word));
}

Dictionary Dictionary::Builder::finish() && {
  dictionary_.bytes_.resize(used_);
  dictionary_.bytes_.shrink_to_fit();
  dictionary_.offsets_.shrink_to_fit();
  dictionary_.masks_.shrink_to_fit();
  return std::move(dictionary_);
}

Dictionary::Filler::Filler(std::size_t words, std::size_t bytes) {
  dictionary_.bytes_.resize(bytes);
  dictionary_.offsets_.resize(words + 1);
}

void Dictionary::Filler::put(std::size_t index, std::size_t at, std::string_view word) noexcept {
  std::memcpy(dictionary_.bytes_.data() + at, word.data(), word.size());
  dictionary_.offsets_[index + 1] = static_cast<std::uint32_t>(at + word.size());
}

Dictionary Dictionary::Filler::finish(unsigned workers) && {
  const std::size_t n = dictionary_.offsets_.size() - 1;
  dictionary_.masks_.resize(n);
  const std::size_t chunks = (n + kMaskChunk - 1) / kMaskChunk;
  runTasks(chunks, workers, [&](std::size_t chunk) {
    for (std::size_t i = chunk * kMaskChunk; i < std::min(n, (chunk + 1) * kMaskChunk); ++i) {
      dictionary_.masks_[i] = letterMask(dictionary_[i]);
    }
  });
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
