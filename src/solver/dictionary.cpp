/*
 * Stores a word list in blocks of `kStartEvery` words, where each block's first word is kept whole
 * and the others drop the beginning they share with it. Builder takes words one by one in order,
 * and Filler takes them by index in separate runs. Both pass each word through `Headers::put`,
 * gather the remaining bytes in word order, and hand them to `assemble`, which lays out the final
 * bytes. Reading reverses this: it joins the shared beginning to the word's own bytes in a
 * caller's buffer.
 */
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

// The words of one task of assemble.
constexpr std::size_t kTaskWords = std::size_t{1} << 15;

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
    // `seen` is read before this byte joins it, so a letter of `kRepeatedLetters` sets its repeat
    // bit from its second occurrence on; the other order would mark single letters as repeated.
    mask |= kByteMasks[b] | (seen & repeat);
    seen |= repeat;
  }
  return mask;
}

std::vector<std::uint32_t> Dictionary::computeMasks() const {
  std::vector<std::uint32_t> masks(size());
  Reader reader(*this, 0);
  for (std::uint32_t& mask : masks) mask = letterMask(reader.next());
  return masks;
}

// Returns a copy because the view from `read` may point into `buffer`, which ends with this call.
std::string Dictionary::operator[](std::size_t i) const {
  WordBuffer buffer(*this);
  return std::string(read(i, buffer));
}

// Rebuilds word `i`, which must be below size(), in `buffer`, which needs room for the whole word;
// the view lasts until the buffer is reused. In a block that begins cart, carted, carts with
// shared counts 0, 4 and 4, the text is "cart" "ed" "s". Reading carts copies 4 bytes from the
// start, skips 4 + 2 bytes of the earlier words, then copies the "s".
std::string_view Dictionary::readAnyLength(std::size_t i, WordBuffer& buffer) const noexcept {
  const std::size_t first = i - i % kStartEvery;
  const char* block = bytes_.data() + blockStarts_[i / kStartEvery];
  const char* text = block + kHeaderBytes;
  const auto shared = static_cast<std::uint8_t>(block[kStartEvery + i - first]);
  char* out = buffer.data();
  std::memcpy(out, text, shared);
  for (std::size_t j = first; j < i; ++j)
    text += lengthOf(j) - static_cast<std::uint8_t>(block[kStartEvery + j - first]);
  const std::uint32_t length = lengthOf(i);
  std::memcpy(out + shared, text, length - shared);
  return {out, length};
}

// Only words whose length byte is `kLongLength` have an entry here, so the caller must ask for no
// others. Pairing the word with length 0 makes the search land on its entry, whatever length that
// holds.
std::uint32_t Dictionary::longLength(std::size_t i) const noexcept {
  const auto word = static_cast<std::uint32_t>(i);
  const auto found = std::lower_bound(longLengths_.begin(), longLengths_.end(), std::pair{word, std::uint32_t{0}});
  return found->second;
}

// Fills slot `index`, which must already exist, and returns how many leading bytes the caller
// leaves out of the text. `first` is the first word of the same block. The true length of a word
// of `kLongLength` bytes or more is left to the caller to record.
std::size_t Dictionary::Headers::put(std::size_t index, std::string_view word, std::string_view first) {
  lengths[index] = static_cast<std::uint8_t>(std::min<std::size_t>(word.size(), kLongLength));
  masks[index] = letterMask(word);
  std::size_t same = 0;
  // A block's first word shares nothing, since the others take their beginnings from it.
  if (index % kStartEvery != 0) {
    // The shared beginning, 8 bytes at a time while both words have them.
    const std::size_t most = std::min({word.size(), first.size(), kMostShared});
    for (; same + sizeof(std::uint64_t) <= most; same += sizeof(std::uint64_t)) {
      std::uint64_t a = 0;
      std::uint64_t b = 0;
      std::memcpy(&a, word.data() + same, sizeof a);
      std::memcpy(&b, first.data() + same, sizeof b);
      // `same` stays at the start of the group that differs, and the byte loop finds the exact
      // place: 11 shared bytes take one step of 8 and three of 1.
      if (a != b) break;
    }
    while (same < most && word[same] == first[same]) ++same;
  }
  shared[index] = static_cast<std::uint8_t>(same);
  return same;
}

void Dictionary::assemble(Headers headers, std::span<const char> text, unsigned workers) {
  // Filler's threads may add long words in any order, while `longLength` needs them sorted for its
  // binary search.
  std::sort(headers.longLengths.begin(), headers.longLengths.end());
  longLengths_ = std::move(headers.longLengths);
  masks_ = std::move(headers.masks);
  const std::size_t n = size_;
  // Rounded up, as the last block may be partly filled.
  const std::size_t blocks = (n + kStartEvery - 1) / kStartEvery;
  // Each block's own bytes, then where each block starts in the text and
  // in bytes_, a header before each.
  constexpr std::size_t kBlocksPerTask = kTaskWords / kStartEvery;
  const std::size_t tasks = (blocks + kBlocksPerTask - 1) / kBlocksPerTask;
  // Each task writes only its own blocks' sizes, one place up, so no lock is needed and entry 0
  // stays 0.
  std::vector<std::size_t> fromText(blocks + 1);
  runTasks(tasks, workers, [&](std::size_t task) {
    for (std::size_t b = task * kBlocksPerTask; b < std::min(blocks, (task + 1) * kBlocksPerTask); ++b) {
      std::size_t own = 0;
      for (std::size_t i = b * kStartEvery; i < std::min(n, (b + 1) * kStartEvery); ++i) {
        const std::uint32_t length = lengthFrom(headers.lengths[i], i);
        own += length - headers.shared[i];
      }
      fromText[b + 1] = own;
    }
  });
  // Turns sizes into starts: blocks of 5, 7 and 4 own bytes give 0, 5, 12 and 16, the last being
  // the whole text.
  for (std::size_t b = 0; b < blocks; ++b) fromText[b + 1] += fromText[b];
  blockStarts_.resize(blocks);
  bytes_.resize(blocks * kHeaderBytes + fromText[blocks] + kCopyBytes);
  runTasks(tasks, workers, [&](std::size_t task) {
    for (std::size_t b = task * kBlocksPerTask; b < std::min(blocks, (task + 1) * kBlocksPerTask); ++b) {
      // Block `b` has `b` headers before it as well as the earlier text. Starts are kept in 32
      // bits, so they must stay below 4 GiB.
      const std::size_t start = b * kHeaderBytes + fromText[b];
      blockStarts_[b] = static_cast<std::uint32_t>(start);
      char* header = bytes_.data() + start;
      const std::size_t first = b * kStartEvery;
      const std::size_t count = std::min(n - first, kStartEvery);
      // The last block may hold fewer than `kStartEvery` words; its unused slots read as 0.
      std::memset(header, 0, kHeaderBytes);
      std::memcpy(header, headers.lengths.data() + first, count);
      std::memcpy(header + kStartEvery, headers.shared.data() + first, count);
      std::memcpy(header + kHeaderBytes, text.data() + fromText[b], fromText[b + 1] - fromText[b]);
    }
  });
  std::memset(bytes_.data() + bytes_.size() - kCopyBytes, 0, kCopyBytes);
  // The length bytes stop at `kLongLength`, so the loop below raises this to the true length of
  // any longer word. An empty list has no maximum to read.
  if (n != 0) longest_ = *std::max_element(headers.lengths.begin(), headers.lengths.end());
  for (const auto& [word, length] : longLengths_) longest_ = std::max<std::size_t>(longest_, length);
}

// Both counts only reserve memory; `add` can go past them.
Dictionary::Builder::Builder(std::size_t words, std::size_t bytes) {
  headers_.lengths.reserve(words);
  headers_.shared.reserve(words);
  headers_.masks.reserve(words);
  text_.reserve(bytes);
}

void Dictionary::Builder::add(std::string_view word) {
  const std::size_t index = headers_.lengths.size();
  headers_.lengths.push_back(0);
  headers_.shared.push_back(0);
  headers_.masks.push_back(0);
  // Copied, so the caller's view need not outlive this call while later words of the block are
  // compared with it.
  if (index % kStartEvery == 0) blockFirst_.assign(word);
  const std::size_t shared = headers_.put(index, word, blockFirst_);
  if (word.size() >= kLongLength) {
    headers_.longLengths.emplace_back(static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(word.size()));
  }
  text_.insert(text_.end(), word.begin() + static_cast<std::ptrdiff_t>(shared), word.end());
}

Dictionary Dictionary::Builder::finish() && {
  Dictionary d;
  d.size_ = headers_.lengths.size();
  d.assemble(std::move(headers_), {text_.data(), text_.size()}, 1);
  // Freed only now, because `assemble` reads the text through a span.
  Array<char>().swap(text_);
  return d;
}

// Makes one run for each entry of `firsts` and every word's slot up front, so that `put` can write
// by index without moving the arrays.
Dictionary::Filler::Filler(std::size_t words, std::vector<std::size_t> firsts)
    : words_(words), firsts_(std::move(firsts)), runs_(firsts_.size()) {
  headers_.lengths.resize(words);
  headers_.shared.resize(words);
  headers_.masks.resize(words);
}

void Dictionary::Filler::reserve(std::size_t run, std::size_t bytes) { runs_[run].bytes.resize(bytes); }

// Words must enter a run in index order, and runs must follow one another in index order, since
// `finish` joins them by number. One run takes one thread at a time. The caller passes `first`
// because a block may begin in an earlier run.
void Dictionary::Filler::put(std::size_t run, std::size_t index, std::string_view word, std::string_view first) {
  const std::size_t shared = headers_.put(index, word, first);
  const std::size_t own = word.size() - shared;
  Run& r = runs_[run];
  // At least doubles, or more if one word needs it: 100 bytes with 95 used grow to 200 for 10
  // more.
  if (r.bytes.size() - r.used < own) r.bytes.resize(std::max(2 * r.bytes.size(), r.used + own));
  if (own != 0) std::memcpy(r.bytes.data() + r.used, word.data() + shared, own);
  r.used += own;
  if (word.size() >= kLongLength) {
    // The long lengths are the one list that all runs append to; everything else goes to the
    // word's slot or its run.
    const std::lock_guard lock(*longLengthsMutex_);
    headers_.longLengths.emplace_back(static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(word.size()));
  }
}

Dictionary Dictionary::Filler::finish(unsigned workers) && {
  // The runs' text one after the other.
  std::vector<std::size_t> at(runs_.size() + 1);
  // Runs of 5, 0 and 7 bytes start at 0, 5 and 5, and the total is 12. Their ranges never overlap,
  // so they can be copied in parallel.
  for (std::size_t r = 0; r < runs_.size(); ++r) at[r + 1] = at[r] + runs_[r].used;
  Array<char> text(at.back());
  runTasks(runs_.size(), workers, [&](std::size_t r) {
    if (runs_[r].used != 0) std::memcpy(text.data() + at[r], runs_[r].bytes.data(), runs_[r].used);
    // Each run's buffer goes as soon as it is copied, not after all of them.
    Array<char>().swap(runs_[r].bytes);
  });
  Dictionary d;
  d.size_ = words_;
  d.assemble(std::move(headers_), {text.data(), text.size()}, workers);
  return d;
}

// The words must already be in byte order and unique, which is not checked. `total` counts them
// whole, so the text never outgrows its reservation.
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
  // Taken after the sort and the erase, which move the strings; `words` stays alive until the
  // dictionary has copied them.
  std::vector<std::string_view> views(words.begin(), words.end());
  return fromSorted(views);
}

}  // namespace lexavane::solver
