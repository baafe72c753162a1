#include "solver/dictionary.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <ranges>
#include <string>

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

void Dictionary::masksInto(std::size_t first, std::size_t last, std::uint32_t* out) const {
  if (first >= last) return;
  Reader reader(*this, first);
  for (std::size_t i = first; i < last; ++i) *out++ = letterMask(reader.next());
}

std::vector<std::uint32_t> Dictionary::computeMasks() const {
  std::vector<std::uint32_t> masks(size());
  masksInto(0, size(), masks.data());
  return masks;
}

std::string Dictionary::operator[](std::size_t i) const {
  WordBuffer buffer(*this);
  return std::string(read(i, buffer));
}

std::uint32_t Dictionary::longLength(std::size_t i) const noexcept {
  const auto word = static_cast<std::uint32_t>(i);
  const auto found = std::lower_bound(longLengths_.begin(), longLengths_.end(), std::pair{word, std::uint32_t{0}});
  return found->second;
}

void Dictionary::setLength(std::size_t index, std::size_t length) {
  if (length < kLongLength) {
    lengths_[index] = static_cast<std::uint8_t>(length);
    return;
  }
  lengths_[index] = kLongLength;
  longLengths_.emplace_back(static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(length));
}

std::size_t Dictionary::code(std::size_t index, std::string_view word, std::string_view previous,
                             char* out) noexcept {
  if (index % kStartEvery == 0) {
    std::memcpy(out, word.data(), word.size());
    return word.size();
  }
  // The shared beginning, 8 bytes at a time while both words have them.
  const std::size_t most = std::min({word.size(), previous.size(), kMostShared});
  std::size_t shared = 0;
  for (; shared + sizeof(std::uint64_t) <= most; shared += sizeof(std::uint64_t)) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, word.data() + shared, sizeof a);
    std::memcpy(&b, previous.data() + shared, sizeof b);
    if (a != b) break;
  }
  while (shared < most && word[shared] == previous[shared]) ++shared;
  out[0] = static_cast<char>(shared);
  std::memcpy(out + 1, word.data() + shared, word.size() - shared);
  return 1 + word.size() - shared;
}

Dictionary::Builder::Builder(std::size_t words, std::size_t bytes) {
  dictionary_.bytes_.reserve(bytes);
  dictionary_.lengths_.reserve(words);
  dictionary_.blockStarts_.reserve(words / kStartEvery + 1);
  dictionary_.masks_.reserve(words);
}

void Dictionary::Builder::add(std::string_view word) {
  Dictionary& d = dictionary_;
  const std::size_t index = d.lengths_.size();
  const std::size_t at = d.bytes_.size();
  if (index % kStartEvery == 0) d.blockStarts_.push_back(static_cast<std::uint32_t>(at));
  d.bytes_.resize(at + 1 + word.size());
  d.bytes_.resize(at + code(index, word, previous_, d.bytes_.data() + at));
  d.lengths_.push_back(0);
  d.setLength(index, word.size());
  d.longest_ = std::max(d.longest_, word.size());
  d.masks_.push_back(letterMask(word));
  previous_.assign(word);
}

Dictionary Dictionary::Builder::finish() && {
  dictionary_.bytes_.shrink_to_fit();
  dictionary_.lengths_.shrink_to_fit();
  dictionary_.blockStarts_.shrink_to_fit();
  dictionary_.masks_.shrink_to_fit();
  return std::move(dictionary_);
}

Dictionary::Filler::Filler(std::size_t words, std::vector<std::size_t> firsts)
    : firsts_(std::move(firsts)), runs_(firsts_.size()) {
  dictionary_.lengths_.resize(words);
  dictionary_.blockStarts_.resize((words + kStartEvery - 1) / kStartEvery);
}

void Dictionary::Filler::reserve(std::size_t run, std::size_t words, std::size_t bytes) {
  // Each word takes at most one byte more than its own.
  runs_[run].bytes.resize(words + bytes);
}

void Dictionary::Filler::put(std::size_t run, std::size_t index, std::string_view word, std::string_view previous) {
  Dictionary& d = dictionary_;
  Run& r = runs_[run];
  if (r.bytes.size() - r.used < 1 + word.size()) r.bytes.resize(std::max(2 * r.bytes.size(), r.used + 1 + word.size()));
  // A run's block starts are within its own bytes until finish.
  if (index % kStartEvery == 0) d.blockStarts_[index / kStartEvery] = static_cast<std::uint32_t>(r.used);
  r.used += code(index, word, previous, r.bytes.data() + r.used);
  if (word.size() < kLongLength) {
    d.lengths_[index] = static_cast<std::uint8_t>(word.size());
    return;
  }
  const std::lock_guard lock(*longLengthsMutex_);
  d.setLength(index, word.size());
}

Dictionary Dictionary::Filler::finish(unsigned workers) && {
  Dictionary& d = dictionary_;
  std::sort(d.longLengths_.begin(), d.longLengths_.end());
  const std::size_t n = d.size();
  // Each run's bytes go where the runs before it end.
  std::vector<std::size_t> at(runs_.size() + 1);
  for (std::size_t r = 0; r < runs_.size(); ++r) at[r + 1] = at[r] + runs_[r].used;
  d.bytes_.resize(at.back());
  runTasks(runs_.size(), workers, [&](std::size_t r) {
    if (runs_[r].used != 0) std::memcpy(d.bytes_.data() + at[r], runs_[r].bytes.data(), runs_[r].used);
    Array<char>().swap(runs_[r].bytes);
    const std::size_t last = r + 1 < firsts_.size() ? firsts_[r + 1] : n;
    for (std::size_t block = (firsts_[r] + kStartEvery - 1) / kStartEvery; block * kStartEvery < last; ++block) {
      d.blockStarts_[block] += static_cast<std::uint32_t>(at[r]);
    }
  });
  if (n != 0) d.longest_ = *std::max_element(d.lengths_.begin(), d.lengths_.end());
  for (const auto& [word, length] : d.longLengths_) d.longest_ = std::max<std::size_t>(d.longest_, length);
  d.masks_.resize(n);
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
