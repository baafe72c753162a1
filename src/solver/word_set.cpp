#include "solver/word_set.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "solver/normalize.hpp"

namespace lexavane::solver {
namespace {

// 64-bit hash of a short byte string: sixteen bytes per 64x64->128-bit
// multiply, folded (the "mum" step of wyhash).
__extension__ using Uint128 = unsigned __int128;
constexpr int kHalfBits = 64;
constexpr std::size_t kWordBytes = 8;               // one 64-bit read
constexpr std::size_t kStepBytes = 2 * kWordBytes;  // one multiply

inline std::uint64_t mum(std::uint64_t a, std::uint64_t b) noexcept {
  const Uint128 product = static_cast<Uint128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> kHalfBits);
}

std::uint64_t hashBytes(std::string_view s) noexcept {
  constexpr std::uint64_t k0 = 0xA0761D6478BD642Full;
  constexpr std::uint64_t k1 = 0xE7037ED1A0B428DBull;
  constexpr std::uint64_t k2 = 0x8EBC6AF09C88C6E3ull;
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t h = k0 ^ n;
  while (n > kStepBytes) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, p, kWordBytes);
    std::memcpy(&b, p + kWordBytes, kWordBytes);
    h = mum(a ^ k1, b ^ h);
    p += kStepBytes;
    n -= kStepBytes;
  }
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, p, std::min(n, kWordBytes));
  if (n > kWordBytes) std::memcpy(&b, p + kWordBytes, n - kWordBytes);
  return mum(k2 ^ s.size(), mum(a ^ k1, b ^ h));
}

// A slot of the table: the high half of the word's hash, then its number
// plus one (0: the slot is free).
constexpr std::uint64_t kHashHighHalf = 0xFFFFFFFF00000000ULL;
constexpr std::size_t kFirstSlots = 1024;
// Real word lists average about this many bytes a line.
constexpr std::size_t kBytesPerLine = 10;
// A member's sort prefix: its first bytes as one big-endian number.
constexpr std::size_t kPrefixBytes = sizeof(std::uint64_t);

Error lineTooLong() { return Error("line longer than 64 KiB", std::make_error_code(std::errc::value_too_large)); }

}  // namespace

Error wordsTooLarge(std::size_t mostBytes) {
  return Error("normalized words pass " + std::to_string(mostBytes) + " bytes, the most a dictionary holds",
               std::make_error_code(std::errc::file_too_large));
}

ErrorOr<std::size_t> addLines(WordSet& entries, std::string_view data, bool atEnd) {
  std::size_t start = 0;
  while (true) {
    const void* found = std::memchr(data.data() + start, '\n', data.size() - start);
    if (found == nullptr) break;
    const auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - data.data());
    if (lf - start > kMaxLineBytes) return lineTooLong();
    std::string_view line = data.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!entries.addLine(line)) return wordsTooLarge(entries.mostBytes());
    start = lf + 1;
  }
  const std::size_t rest = data.size() - start;
  if (rest > kMaxLineBytes) return lineTooLong();
  if (atEnd && rest > 0) {
    std::string_view line = data.substr(start);
    if (line.back() == '\r') line.remove_suffix(1);
    if (!entries.addLine(line)) return wordsTooLarge(entries.mostBytes());
    start = data.size();
  }
  return start;
}

WordSet::WordSet(std::size_t mostBytes) : mostBytes_(mostBytes), slots_(kFirstSlots, 0) {}

WordSet::~WordSet() { freeBytes(arena_, arenaCapacity_); }

void WordSet::reserve(std::size_t bytes) {
  reserveArena(arenaSize_ + bytes);
  // A guess from the usual line length; the table grows past three
  // quarters full in any case.
  std::size_t slots = slots_.size();
  while (3 * slots < 4 * (size() + bytes / kBytesPerLine)) slots *= 2;
  if (slots != slots_.size()) resizeTable(slots);
  members_.reserve(members_.size() + bytes / kBytesPerLine);
}

void WordSet::reserveArena(std::size_t bytes) {
  if (bytes <= arenaCapacity_) return;
  const std::size_t capacity = std::max(bytes, 2 * arenaCapacity_);
  arena_ = static_cast<char*>(resizeBytes(arena_, arenaCapacity_, capacity));
  arenaCapacity_ = capacity;
}

bool WordSet::addLine(std::string_view line) {
  reserveArena(arenaSize_ + maxNormalizedBytes(line.size()));
  const std::size_t length = normalizeInto(line, arena_ + arenaSize_);
  if (length < 2) return true;
  if (arenaSize_ + length > mostBytes_) {
    // Only the words that remain once repeats are merged count: the pending
    // ones may repeat earlier ones, and so may this one.
    const std::size_t before = arenaSize_;
    flush();
    std::memmove(arena_ + arenaSize_, arena_ + before, length);
    const std::string_view word(arena_ + arenaSize_, length);
    if (slots_[find(word, hashBytes(word))] != 0) return true;
    if (arenaSize_ + length > mostBytes_) return false;
  }
  const std::uint64_t hash = hashBytes(std::string_view(arena_ + arenaSize_, length));
  __builtin_prefetch(&slots_[static_cast<std::size_t>(hash) & (slots_.size() - 1)]);
  pending_[pendingCount_++] = {hash, static_cast<std::uint32_t>(arenaSize_), static_cast<std::uint32_t>(length)};
  arenaSize_ += length;
  if (pendingCount_ == kBatchSize) flush();
  return true;
}

void WordSet::flush() {
  // Pending words lie in the arena after the last member, in order; the new
  // ones slide down over the bytes of the dropped ones.
  std::size_t end = membersEnd_;
  for (std::size_t k = 0; k < pendingCount_; ++k) {
    const Pending& p = pending_[k];
    const std::size_t slot = find(std::string_view(arena_ + p.start, p.length), p.hash);
    if (slots_[slot] != 0) continue;
    if (p.start != end) std::memmove(arena_ + end, arena_ + p.start, p.length);
    const auto number = static_cast<std::uint32_t>(members_.size());
    members_.push_back({static_cast<std::uint32_t>(end), p.length});
    end += p.length;
    slots_[slot] = (p.hash & kHashHighHalf) | (std::uint64_t{number} + 1);
    if (4 * members_.size() > 3 * slots_.size()) resizeTable(2 * slots_.size());
  }
  membersEnd_ = end;
  arenaSize_ = end;
  pendingCount_ = 0;
}

std::size_t WordSet::find(std::string_view w, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t high = hash & kHashHighHalf;
  std::size_t i = static_cast<std::size_t>(hash) & mask;
  while (true) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return i;
    if ((slot & kHashHighHalf) == high && word(static_cast<std::uint32_t>(slot) - 1) == w) {
      return i;
    }
    i = (i + 1) & mask;
  }
}

bool WordSet::contains(std::string_view w) {
  flush();
  return slots_[find(w, hashBytes(w))] != 0;
}

std::size_t WordSet::size() {
  flush();
  return members_.size();
}

void WordSet::resizeTable(std::size_t slots) {
  MappedVector<std::uint64_t> old(slots, 0);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint64_t slot : old) {
    if (slot == 0) continue;
    const std::uint64_t hash = hashBytes(word(static_cast<std::uint32_t>(slot) - 1));
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

Dictionary WordSet::takeSorted() {
  const SortedWords words = takeSortedWords();
  releaseBuffers();
  Dictionary::Builder builder(words.size(), words.bytes());
  for (std::size_t i = 0; i < words.size(); ++i) builder.add(words[i]);
  return std::move(builder).finish();
}

namespace {

// Resizes `v` to `count` elements, with room for a quarter more when it
// must grow: a worker's next chunk, a little larger, then fits without
// mapping the buffer again (a mapping given back costs every thread's CPU
// a TLB flush).
template <class T>
void resizeWithRoom(MappedVector<T>& v, std::size_t count) {
  if (v.capacity() < count) v.reserve(count + count / 4);
  v.resize(count);
}

// Most word lists are sorted, so a chunk of one comes in order, or in a few
// runs in order where normalizing moved a word or two: those are merged
// instead of sorted.
constexpr std::size_t kMostRuns = 8;

// Sorts `keys` by merging the runs in order it is made of, with `scratch`
// as the merges' other copy, when they are at most kMostRuns; returns
// false, with `keys` as it was, otherwise. `less` orders the keys.
template <class Key, class Less>
bool mergeRuns(MappedVector<Key>& keys, MappedVector<Key>& scratch, const Less& less) {
  // Run r is [ends[r - 1], ends[r]), the first from 0.
  std::array<std::size_t, kMostRuns> ends{};
  std::size_t runs = 0;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (!less(keys[i], keys[i - 1])) continue;
    if (runs == kMostRuns - 1) return false;
    ends[runs++] = i;
  }
  ends[runs++] = keys.size();
  if (runs == 1) return true;
  resizeWithRoom(scratch, keys.size());
  while (runs > 1) {
    std::size_t merged = 0;
    for (std::size_t r = 0; r < runs; r += 2) {
      const auto begin = keys.begin() + static_cast<std::ptrdiff_t>(r == 0 ? 0 : ends[r - 1]);
      const auto middle = keys.begin() + static_cast<std::ptrdiff_t>(ends[r]);
      const std::size_t end = r + 1 < runs ? ends[r + 1] : ends[r];
      std::merge(begin, middle, middle, keys.begin() + static_cast<std::ptrdiff_t>(end),
                 scratch.begin() + (begin - keys.begin()), less);
      ends[merged++] = end;
    }
    keys.swap(scratch);
    runs = merged;
  }
  return true;
}

// Sorts `keys` (each a 64-bit `prefix` and a number) by prefix, least
// significant digit first, with `scratch` as the passes' other copy and
// `histogram` for their counts; a digit that all keys share costs no pass.
// Digits of 11 bits keep each pass's buckets and the histograms in the
// caches.
template <class Key>
void radixSortByPrefix(MappedVector<Key>& keys, MappedVector<Key>& scratch, MappedVector<std::uint32_t>& histogram) {
  constexpr int kDigitBits = 11;
  constexpr int kPasses = (64 + kDigitBits - 1) / kDigitBits;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
  const std::size_t count = keys.size();
  histogram.assign(kPasses * kBuckets, 0);
  for (const Key& key : keys) {
    for (int pass = 0; pass < kPasses; ++pass) {
      ++histogram[static_cast<std::size_t>(pass) * kBuckets + ((key.prefix >> (pass * kDigitBits)) & (kBuckets - 1))];
    }
  }
  resizeWithRoom(scratch, count);
  for (int pass = 0; pass < kPasses; ++pass) {
    std::uint32_t* counts = histogram.data() + static_cast<std::size_t>(pass) * kBuckets;
    if (*std::max_element(counts, counts + kBuckets) == count) continue;  // one bucket: order kept
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      const std::uint32_t c = counts[b];
      counts[b] = sum;
      sum += c;
    }
    for (const Key& key : keys) scratch[counts[(key.prefix >> (pass * kDigitBits)) & (kBuckets - 1)]++] = key;
    keys.swap(scratch);
  }
}

// Below this many words one comparison sort costs less than the radix
// sort's histograms.
constexpr std::size_t kRadixFrom = std::size_t{1} << 14;

// The first 8 bytes of `word` from byte `from` on as one big-endian number,
// zero-padded.
std::uint64_t prefixAt(std::string_view word, std::size_t from) noexcept {
  std::uint64_t prefix = 0;
  if (from < word.size()) std::memcpy(&prefix, word.data() + from, std::min(word.size() - from, kPrefixBytes));
  return __builtin_bswap64(prefix);
}

// `word` from byte `from` on (nothing past its end).
std::string_view restOf(std::string_view word, std::size_t from) noexcept {
  return from < word.size() ? word.substr(from) : std::string_view();
}

// Fills `keys` with the keys of words 0 to count - 1 (wordOf(n) is word n)
// in the words' byte order, sorting with `scratch` and `histogram`. Keys
// whose prefixes tie compare the rest of their words (two words share a
// prefix only when both are at least that long, since no word holds a zero
// byte, or when a word meets itself).
template <class Key, class WordOf>
void sortedKeys(std::size_t count, const WordOf& wordOf, MappedVector<Key>& keys, MappedVector<Key>& scratch,
                MappedVector<std::uint32_t>& histogram) {
  resizeWithRoom(keys, count);
  for (std::size_t n = 0; n < count; ++n) keys[n] = {prefixAt(wordOf(n), 0), static_cast<std::uint32_t>(n)};
  const auto lessFrom = [&](std::size_t from) {
    return [&wordOf, from](const Key& a, const Key& b) {
      return a.prefix != b.prefix ? a.prefix < b.prefix
                                  : restOf(wordOf(a.number), from) < restOf(wordOf(b.number), from);
    };
  };
  if (mergeRuns(keys, scratch, lessFrom(kPrefixBytes))) return;
  if (count < kRadixFrom) {
    std::sort(keys.begin(), keys.end(), lessFrom(kPrefixBytes));
    return;
  }
  // By the 8-byte prefix, then each run of equal prefixes by the next 8
  // bytes and the rest: inflected forms share long prefixes, so most words
  // are in such runs, and comparing numbers first saves most of the byte
  // comparisons.
  radixSortByPrefix(keys, scratch, histogram);
  for (std::size_t i = 0; i < count;) {
    std::size_t j = i + 1;
    while (j < count && keys[j].prefix == keys[i].prefix) ++j;
    if (j - i > 1) {
      for (std::size_t k = i; k < j; ++k) keys[k].prefix = prefixAt(wordOf(keys[k].number), kPrefixBytes);
      std::sort(keys.begin() + static_cast<std::ptrdiff_t>(i), keys.begin() + static_cast<std::ptrdiff_t>(j),
                lessFrom(2 * kPrefixBytes));
    }
    i = j;
  }
}

}  // namespace

SortedWords WordSet::takeSortedWords() {
  static_assert(sizeof(SortKey) == sizeof(std::uint64_t) + sizeof(std::uint32_t));
  flush();
  const std::size_t count = members_.size();
  sortedKeys(
      count, [this](std::size_t n) { return word(static_cast<std::uint32_t>(n)); }, keys_, keysScratch_, histogram_);

  // The members' bytes, copied in their order.
  SortedWords sorted;
  sorted.arenaCapacity_ = std::max<std::size_t>(membersEnd_, 1);
  sorted.arena_ = static_cast<char*>(allocateBytes(sorted.arenaCapacity_));
  sorted.starts_.resize(count + 1);
  std::uint32_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Member m = members_[keys_[i].number];
    std::memcpy(sorted.arena_ + at, arena_ + m.start, m.length);
    sorted.starts_[i] = at;
    at += m.length;
  }
  sorted.starts_[count] = at;
  // Empty, with every buffer kept at its size.
  members_.clear();
  keys_.clear();
  arenaSize_ = membersEnd_ = 0;
  std::fill(slots_.begin(), slots_.end(), 0);
  return sorted;
}

void WordSet::releaseBuffers() {
  freeBytes(arena_, arenaCapacity_);
  arena_ = nullptr;
  arenaSize_ = arenaCapacity_ = membersEnd_ = 0;
  MappedVector<Member>().swap(members_);
  MappedVector<SortKey>().swap(keys_);
  MappedVector<SortKey>().swap(keysScratch_);
  MappedVector<std::uint32_t>().swap(histogram_);
  MappedVector<std::uint64_t>(kFirstSlots, 0).swap(slots_);
}

}  // namespace lexavane::solver
