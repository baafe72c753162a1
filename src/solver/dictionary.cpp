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

void Dictionary::masksInto(std::size_t first, std::size_t last, std::uint32_t* out) const noexcept {
  if (first >= last) return;  // an empty dictionary has no block start
  std::uint32_t at = blockStart(first / kStartEvery);
  for (std::size_t i = first; i < last; ++i) {
    const std::uint32_t length = lengthOf(i);
    *out++ = letterMask(std::string_view(bytes_.data() + at, length));
    at += length;
  }
}

std::vector<std::uint32_t> Dictionary::computeMasks() const {
  std::vector<std::uint32_t> masks(size());
  masksInto(0, size(), masks.data());
  return masks;
}

std::uint32_t Dictionary::longLength(std::size_t i) const noexcept {
  const auto word = static_cast<std::uint32_t>(i);
  const auto found = std::lower_bound(longLengths_.begin(), longLengths_.end(), std::pair{word, std::uint32_t{0}});
  return found->second;
}

Dictionary::Builder::Builder(std::size_t words, std::size_t bytes) {
  dictionary_.bytes_.resize(bytes);
  dictionary_.lengths_.reserve(words);
  dictionary_.blockStarts_.reserve(words / kStartEvery + 1);
  dictionary_.masks_.reserve(words);
}

void Dictionary::Builder::add(std::string_view word) {
  auto& bytes = dictionary_.bytes_;
  if (used_ + word.size() > bytes.size()) bytes.resize(std::max(used_ + word.size(), 2 * bytes.size()));
  std::memcpy(bytes.data() + used_, word.data(), word.size());
  const std::size_t index = dictionary_.lengths_.size();
  if (index % kStartEvery == 0) dictionary_.blockStarts_.push_back(static_cast<std::uint32_t>(used_));
  used_ += word.size();
  if (word.size() < kLongLength) {
    dictionary_.lengths_.push_back(static_cast<std::uint8_t>(word.size()));
  } else {
    dictionary_.lengths_.push_back(kLongLength);
    dictionary_.longLengths_.emplace_back(static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(word.size()));
  }
  dictionary_.masks_.push_back(letterMask(word));
}

Dictionary Dictionary::Builder::finish() && {
  dictionary_.bytes_.resize(used_);
  dictionary_.bytes_.shrink_to_fit();
  dictionary_.lengths_.shrink_to_fit();
  dictionary_.blockStarts_.shrink_to_fit();
  dictionary_.masks_.shrink_to_fit();
  return std::move(dictionary_);
}

Dictionary::Filler::Filler(std::size_t words, std::size_t bytes) {
  dictionary_.bytes_.resize(bytes);
  dictionary_.lengths_.resize(words);
  dictionary_.blockStarts_.resize((words + kStartEvery - 1) / kStartEvery);
}

void Dictionary::Filler::put(std::size_t index, std::size_t at, std::string_view word) noexcept {
  std::memcpy(dictionary_.bytes_.data() + at, word.data(), word.size());
  if (index % kStartEvery == 0) dictionary_.blockStarts_[index / kStartEvery] = static_cast<std::uint32_t>(at);
  if (word.size() < kLongLength) {
    dictionary_.lengths_[index] = static_cast<std::uint8_t>(word.size());
    return;
  }
  dictionary_.lengths_[index] = kLongLength;
  const std::lock_guard lock(*longLengthsMutex_);
  dictionary_.longLengths_.emplace_back(static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(word.size()));
}

Dictionary Dictionary::Filler::finish(unsigned workers) && {
  Dictionary& d = dictionary_;
  std::sort(d.longLengths_.begin(), d.longLengths_.end());
  const std::size_t n = d.size();
  d.masks_.resize(n);
  static_assert(kMaskChunk % kStartEvery == 0);
  const std::size_t chunks = (n + kMaskChunk - 1) / kMaskChunk;
  runTasks(chunks, workers, [&](std::size_t chunk) {
    const std::size_t first = chunk * kMaskChunk;
    d.masksInto(first, std::min(n, first + kMaskChunk), d.masks_.data() + first);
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
