#pragma once

// The engine's word list in a compact, search-friendly form: every word's
// bytes front-coded in one contiguous buffer, with a parallel array of
// letter masks. The words come in blocks of kStartEvery, each block a
// header and then its words' text:
//
//   +--------------------+--------------------+---------------------------+
//   | kStartEvery bytes: | kStartEvery bytes: | the first word whole, then|
//   | each word's length | the bytes it shares| each other word's bytes   |
//   | (kLongLength: kept | with the block's   | past the ones it shares   |
//   | apart)             | first word (0 for  |                           |
//   |                    | the first)         |                           |
//   +--------------------+--------------------+---------------------------+
//
// Sorted words share long beginnings, so the blocks take about half the
// bytes of the words themselves (Polish: 6.4 bytes a word with the
// headers, against 12.9). Each word shares with the block's first word
// rather than with the word before it, which keeps a little more, but then
// any word is read in two copies: the first word's beginning, and its own
// bytes, found from the header's lengths. Where each block starts is kept, and a block's
// header comes in one cache line with the start of its text. A word's place
// in the dictionary also names it: the words are sorted, so places compare
// as the words do.
//
//   Dictionary d = Dictionary::fromWords({"tea", "eat", "tea"});
//   d.size() == 2;  d[0] == "eat";
//   for (const std::string& word : d) use(word);
//
//   Dictionary::WordBuffer buffer(d);
//   std::string_view word = d.read(1, buffer);  // "tea", until buffer is reused

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lexavane::solver {

class Dictionary {
 public:
  // Mask bits 0 to 25 tell which of the letters a-z a word holds; this bit
  // tells that it holds at least one other code point.
  static constexpr std::uint32_t kOtherLettersBit = std::uint32_t{1} << 31;
  // Bits 26 to 30 tell that the word holds the letter of kRepeatedLetters
  // at that place at least twice: a rack's mask sets them for the letters
  // it holds twice or more (see letterCounts), so that the one mask test
  // also rejects the words that need a second one of these letters.
  static constexpr std::string_view kRepeatedLetters = "aeios";
  static constexpr int kRepeatedShift = 26;

  // The most bytes of words a dictionary holds: its block starts are
  // 32-bit, and its blocks take at most twice the bytes of their words
  // (two header bytes for each word of at least 2 bytes), with a last
  // block's header and a read's room past the text.
  static constexpr std::size_t kMostBytes = UINT32_MAX / 2 - 64;

  // A random-access iterator over the words, each decoded into a string
  // of its own.
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string;

    iterator() = default;
    std::string operator*() const { return (*dictionary_)[index_]; }
    std::string operator[](difference_type n) const { return *(*this + n); }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++index_;
      return old;
    }
    iterator& operator--() {
      --index_;
      return *this;
    }
    iterator operator--(int) {
      iterator old = *this;
      --index_;
      return old;
    }
    iterator& operator+=(difference_type n) {
      index_ = advance(n);
      return *this;
    }
    iterator& operator-=(difference_type n) {
      index_ = advance(-n);
      return *this;
    }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.index_ <=> b.index_; }

   private:
    friend class Dictionary;
    iterator(const Dictionary* dictionary, std::size_t index) : dictionary_(dictionary), index_(index) {}
    std::size_t advance(difference_type n) const {
      return static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
    }

    const Dictionary* dictionary_ = nullptr;
    std::size_t index_ = 0;
  };
  using const_iterator = iterator;
  using value_type = std::string_view;
  using size_type = std::size_t;

  // An empty dictionary.
  Dictionary() = default;

  // Takes words that are already unique and sorted ascending byte-wise. The
  // total size must stay below 4 GiB.
  static Dictionary fromSorted(std::span<const std::string_view> words);

  // Builds a dictionary word by word, in ascending byte-wise order.
  class Builder;
  // Fills a dictionary of a size known up front, several parts at once.
  class Filler;
  // Room for any word of a dictionary, to read words into.
  class WordBuffer;
  // Reads the words one after the other from a given one.
  class Reader;

  // Takes any words; sorts them byte-wise and drops duplicates. No
  // normalization: callers pass normalized words.
  static Dictionary fromWords(std::vector<std::string> words);

  // The words of one block, and the one-byte length that stands for any
  // length from itself up (those are kept apart).
  static constexpr std::size_t kStartEvery = 8;
  static_assert(kStartEvery == sizeof(std::uint64_t) && std::endian::native == std::endian::little,
                "a read takes a header's lengths as the bytes of one 64-bit word, the first word's lowest");
  static constexpr std::uint8_t kLongLength = UINT8_MAX;
  // The most bytes one byte says a word shares with its block's first.
  static constexpr std::size_t kMostShared = UINT8_MAX;
  // A block's header: the lengths, then the shared bytes.
  static constexpr std::size_t kHeaderBytes = 2 * kStartEvery;
  // A read copies a word's own bytes this many at a time, so the text and
  // a WordBuffer have this much room past their ends.
  static constexpr std::size_t kCopyBytes = 32;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // The byte length of the longest word (0 when empty).
  std::size_t longest() const noexcept { return longest_; }

  // Word i, decoded.
  std::string operator[](std::size_t i) const;
  // Word i, decoded into `buffer`, which it stays in until the next read
  // into the same buffer.
  std::string_view read(std::size_t i, WordBuffer& buffer) const noexcept;
  // Asks for what reading word i reads, ahead of the read: its block's
  // header and the start of its text.
  void prefetch(std::size_t i) const noexcept {
    const char* block = bytes_.data() + blockStarts_[i / kStartEvery];
    __builtin_prefetch(block);
    __builtin_prefetch(block + kPrefetchAlso);
  }

  // The byte length of word i.
  std::uint32_t lengthOf(std::size_t i) const noexcept {
    return lengthFrom(static_cast<std::uint8_t>(bytes_[blockStarts_[i / kStartEvery] + i % kStartEvery]), i);
  }

  iterator begin() const noexcept { return iterator(this, 0); }
  iterator end() const noexcept { return iterator(this, size()); }

  // The letter mask of word i (see kOtherLettersBit), kept or computed.
  std::uint32_t mask(std::size_t i) const;

  // The bytes of the front-coded text.
  std::size_t textBytes() const noexcept { return bytes_.size(); }
  // The letter masks, for the search. Empty once taken.
  std::span<const std::uint32_t> masks() const noexcept { return {masks_.data(), masks_.size()}; }
  bool keepsMasks() const noexcept { return masks_.size() == size_; }
  // Every word's letter mask, computed from the text: what masks() holds
  // until they are taken.
  std::vector<std::uint32_t> computeMasks() const;

  friend bool operator==(const Dictionary& a, const Dictionary& b) {
    return a.size_ == b.size_ && a.bytes_ == b.bytes_ && a.longLengths_ == b.longLengths_;
  }

 private:
  // An allocator whose containers leave new elements uninitialized, so that
  // a Filler's threads are the first to touch (and fault in) the pages they
  // write, instead of one thread zeroing them all beforehand. Its arrays
  // start on a cache line, so that the scans' blocks of masks never
  // straddle two lines, wherever the heap puts them.
  template <class T>
  struct UninitializedAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};
    UninitializedAllocator() = default;
    template <class U>
    // NOLINTNEXTLINE(google-explicit-constructor)
    UninitializedAllocator(const UninitializedAllocator<U>& /*other*/) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T* p, std::size_t /*n*/) noexcept { ::operator delete(p, kAlignment); }
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const UninitializedAllocator& /*a*/, const UninitializedAllocator& /*b*/) noexcept {
      return true;
    }
  };
  template <class T>
  using Array = std::vector<T, UninitializedAllocator<T>>;

 public:
  using Masks = Array<std::uint32_t>;
  // Takes the letter masks out, for an owner that keeps them only for a
  // while (the engine, until its index holds a copy): mask(i) computes
  // them from the text from then on.
  Masks takeMasks() noexcept { return std::exchange(masks_, Masks()); }

 private:
  // How far past a block's start a prefetch asks for a second line.
  static constexpr std::size_t kPrefetchAlso = 64;
  // A header's bytes, as lanes of a 64-bit word.
  static constexpr int kBitsPerLane = 8;
  static constexpr int kBitsPerPair = 2 * kBitsPerLane;
  static constexpr std::uint64_t kLaneMask = 0xFF;
  // Whether any lane of `lanes` is all ones (kLongLength).
  static bool hasFullLane(std::uint64_t lanes) noexcept {
    constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const std::uint64_t inverted = ~lanes;
    return ((inverted - kLowBits) & ~inverted & kHighBits) != 0;
  }

  // The words' lengths and shared bytes while a dictionary is put
  // together, before they go into the blocks' headers, and their masks.
  struct Headers {
    Array<std::uint8_t> lengths;
    Array<std::uint8_t> shared;
    Array<std::uint32_t> masks;
    // (word, length) for the words of kLongLength bytes and more.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> longLengths;

    // Word `index`'s length and mask, and the bytes it shares with
    // `first`, its block's first word; the bytes past those are
    // word.substr(result).
    std::size_t put(std::size_t index, std::string_view word, std::string_view first);
  };

  // The length of word i, whose header's lane says `lane`.
  std::uint32_t lengthFrom(std::uint8_t lane, std::size_t i) const noexcept {
    return lane < kLongLength ? lane : longLength(i);
  }
  // The length of word i when its header says kLongLength.
  std::uint32_t longLength(std::size_t i) const noexcept;
  // Word i decoded into `buffer` one copy at a time, for any word.
  std::string_view readAnyLength(std::size_t i, WordBuffer& buffer) const noexcept;
  // The blocks, from every word's header and `text`, the words' bytes past
  // the shared ones one after the other, on up to `workers` threads; the
  // masks are taken over.
  void assemble(Headers headers, std::span<const char> text, unsigned workers);

  Array<char> bytes_;
  std::size_t size_ = 0;
  std::size_t longest_ = 0;
  Array<std::uint32_t> blockStarts_;
  Array<std::uint32_t> masks_;
  // (word, length) for the words of kLongLength bytes and more, by word.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> longLengths_;
};

// Builds a Dictionary word by word; words must come unique and in ascending
// byte-wise order.
class Dictionary::Builder {
 public:
  // Room for `words` words of `bytes` bytes in all (a hint only).
  Builder(std::size_t words, std::size_t bytes);
  void add(std::string_view word);
  Dictionary finish() &&;

 private:
  Headers headers_;
  Array<char> text_;
  std::string blockFirst_;
};

// Fills a dictionary whose number of words is known, in runs of
// consecutive words that threads write at the same time: run r holds the
// words from firsts[r] to the next run's first. Each run's text goes into a
// buffer of the run's own, and the blocks are put together at the end,
// once the runs' sizes are known, so that a caller can free what it copied
// the words from first. Every word must be put once, each run's in
// ascending order of index, each with the first word of its block (word
// index - index % kStartEvery), which may be in another run.
//
//   Dictionary::Filler filler(3, {0, 2});
//   filler.put(0, 0, "eat", "eat");  filler.put(0, 1, "tea", "eat");
//   filler.put(1, 2, "teas", "eat");
//   Dictionary d = std::move(filler).finish();
class Dictionary::Filler {
 public:
  Filler(std::size_t words, std::vector<std::size_t> firsts);
  // Run r's next word, word number `index`, with `first`, its block's
  // first word.
  void put(std::size_t run, std::size_t index, std::string_view word, std::string_view first);
  // Room for run r's words of `bytes` bytes in all (a hint only).
  void reserve(std::size_t run, std::size_t bytes);
  // The dictionary, its blocks put together on up to `workers` threads.
  Dictionary finish(unsigned workers = 1) &&;

 private:
  std::size_t words_;
  Headers headers_;
  std::vector<std::size_t> firsts_;
  // A cache line each: each run's thread writes `used` at every word.
  static constexpr std::size_t kCacheLineBytes = 64;
  struct alignas(kCacheLineBytes) Run {
    Array<char> bytes;  // the words' bytes past the shared ones, up to `used`
    std::size_t used = 0;
  };
  std::vector<Run> runs_;
  // Guards the long lengths, which any thread may add to.
  std::unique_ptr<std::mutex> longLengthsMutex_ = std::make_unique<std::mutex>();
};

// Room for the longest word of one dictionary and kCopyBytes more: inside
// the buffer for the words of real lists, on the heap past them.
class Dictionary::WordBuffer {
 public:
  explicit WordBuffer(const Dictionary& dictionary)
      : heap_(dictionary.longest() + kCopyBytes > kInline ? std::make_unique<char[]>(dictionary.longest() + kCopyBytes)
                                                          : nullptr),
        data_(heap_ ? heap_.get() : inline_.data()) {}
  WordBuffer(const WordBuffer&) = delete;
  WordBuffer& operator=(const WordBuffer&) = delete;

  char* data() const noexcept { return data_; }

 private:
  static constexpr std::size_t kInline = 256;
  std::array<char, kInline> inline_;
  std::unique_ptr<char[]> heap_;
  char* data_;
};

// Reads words `first`, first + 1, ... one after the other, keeping each
// block's first word: cheaper through a run of words than reading each
// from its block's header.
class Dictionary::Reader {
 public:
  Reader(const Dictionary& dictionary, std::size_t first) noexcept
      : dictionary_(dictionary), blockFirst_(dictionary), buffer_(dictionary), next_(first) {
    if (first < dictionary.size() && first % kStartEvery != 0) startBlock(first / kStartEvery);
  }

  // The next word, in the reader's buffer until the next call.
  std::string_view next() noexcept {
    const std::size_t k = next_ % kStartEvery;
    if (k == 0) startBlock(next_ / kStartEvery);
    const std::uint32_t length = dictionary_.lengthFrom(header_[k], next_);
    ++next_;
    if (k == 0) {
      text_ += length;
      return {blockFirst_.data(), length};
    }
    const std::size_t shared = header_[kStartEvery + k];
    std::memcpy(buffer_.data(), blockFirst_.data(), shared);
    std::memcpy(buffer_.data() + shared, text_, length - shared);
    text_ += length - shared;
    return {buffer_.data(), length};
  }

 private:
  // Keeps block b's first word, and moves to the word after it; next()
  // then reads from there.
  void startBlock(std::size_t b) noexcept {
    header_ = reinterpret_cast<const std::uint8_t*>(dictionary_.bytes_.data() + dictionary_.blockStarts_[b]);
    text_ = reinterpret_cast<const char*>(header_) + kHeaderBytes;
    const std::size_t firstWord = b * kStartEvery;
    const std::uint32_t length = dictionary_.lengthFrom(header_[0], firstWord);
    std::memcpy(blockFirst_.data(), text_, length);
    // next() takes the first word from the kept copy without reading it
    // again when it is next; later words are read past it.
    if (next_ != firstWord) text_ += length;
    for (std::size_t i = firstWord + 1; i < next_; ++i) {
      const std::size_t k = i % kStartEvery;
      const std::uint32_t own = dictionary_.lengthFrom(header_[k], i) - header_[kStartEvery + k];
      text_ += own;
    }
  }

  const Dictionary& dictionary_;
  WordBuffer blockFirst_;
  WordBuffer buffer_;
  std::size_t next_;
  const std::uint8_t* header_ = nullptr;
  const char* text_ = nullptr;
};

// The letter mask of a word (see Dictionary::kOtherLettersBit).
std::uint32_t letterMask(std::string_view word) noexcept;

inline std::uint32_t Dictionary::mask(std::size_t i) const { return keepsMasks() ? masks_[i] : letterMask((*this)[i]); }

inline std::string_view Dictionary::read(std::size_t i, WordBuffer& buffer) const noexcept {
  const char* block = bytes_.data() + blockStarts_[i / kStartEvery];
  const char* text = block + kHeaderBytes;
  const std::size_t k = i % kStartEvery;
  std::uint64_t lengths = 0;
  std::uint64_t shared = 0;
  std::memcpy(&lengths, block, sizeof lengths);
  std::memcpy(&shared, block + kStartEvery, sizeof shared);
  // The header's bytes as lanes of one 64-bit word (little-endian: word j
  // in byte j). Each word's own bytes, lengths - shared lane by lane: no
  // lane borrows, as no word shares more than its length.
  const std::uint64_t own = lengths - shared;
  const std::uint64_t before = own & ((std::uint64_t{1} << (kBitsPerLane * k)) - 1);
  // Where word i's own bytes start: the sum of the lanes before it, added
  // in pairs and then all at once by a multiply.
  constexpr std::uint64_t kEvenLanes = 0x00FF00FF00FF00FFULL;
  constexpr std::uint64_t kPairsSum = 0x0001000100010001ULL;
  const std::uint64_t pairs = (before & kEvenLanes) + ((before >> kBitsPerLane) & kEvenLanes);
  const std::size_t at = (pairs * kPairsSum) >> (3 * kBitsPerPair);
  const std::size_t sharedBytes = (shared >> (kBitsPerLane * k)) & kLaneMask;
  const std::size_t ownBytes = (own >> (kBitsPerLane * k)) & kLaneMask;
  // A long word up to this one (its lane says kLongLength), or more bytes
  // than one copy takes: read one word after the other instead.
  const std::uint64_t upTo = ~(~std::uint64_t{0} << (kBitsPerLane * k) << kBitsPerLane);  // lanes 0 to k
  if (hasFullLane(lengths & upTo) || sharedBytes > kCopyBytes || ownBytes > kCopyBytes) [[unlikely]]
    return readAnyLength(i, buffer);
  // The first word's beginning, then this word's own bytes over the rest:
  // the copies past the word's end land in the buffer's room, and read the
  // next bytes of the text or the text's room.
  char* out = buffer.data();
  std::memcpy(out, text, kCopyBytes);
  std::memcpy(out + sharedBytes, text + at, kCopyBytes);
  return {out, sharedBytes + ownBytes};
}

}  // namespace lexavane::solver
