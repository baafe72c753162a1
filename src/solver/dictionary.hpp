#pragma once

// The engine's word list in a compact, search-friendly form: every word's
// bytes front-coded in one contiguous buffer, with parallel arrays of byte
// lengths and letter masks. The words come in blocks of kStartEvery: the
// first word of a block is kept whole, each other one as one byte telling
// how many bytes it shares with the word before it, then the bytes that
// follow those. Sorted words share long beginnings, so the text takes about
// a third of the bytes of the words themselves; where each block starts is
// kept, so any word is read from its block's start. A word's place in the
// dictionary also names it: the words are sorted, so places compare as the
// words do.
//
//   Dictionary d = Dictionary::fromWords({"tea", "eat", "tea"});
//   d.size() == 2;  d[0] == "eat";
//   for (const std::string& word : d) use(word);
//
//   Dictionary::WordBuffer buffer(d);
//   std::string_view word = d.read(1, buffer);  // "tea", until buffer is reused

#include <array>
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

  // The most bytes of words a dictionary holds: its starts are 32-bit.
  static constexpr std::size_t kMostBytes = UINT32_MAX;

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
  static constexpr std::size_t kStartEvery = 16;
  static constexpr std::uint8_t kLongLength = UINT8_MAX;
  // The most bytes one byte says a word shares with the word before it.
  static constexpr std::size_t kMostShared = UINT8_MAX;

  std::size_t size() const noexcept { return lengths_.size(); }
  bool empty() const noexcept { return lengths_.empty(); }
  // The byte length of the longest word (0 when empty).
  std::size_t longest() const noexcept { return longest_; }

  // Word i, decoded.
  std::string operator[](std::size_t i) const;
  // Word i, decoded into `buffer`, which it stays in until the next read
  // into the same buffer.
  std::string_view read(std::size_t i, WordBuffer& buffer) const noexcept;
  // Asks for what reading word i reads, ahead of the read.
  void prefetch(std::size_t i) const noexcept {
    __builtin_prefetch(bytes_.data() + blockStarts_[i / kStartEvery]);
    __builtin_prefetch(lengths_.data() + i);
  }

  // The byte length of word i.
  std::uint32_t lengthOf(std::size_t i) const noexcept {
    const std::uint8_t length = lengths_[i];
    return length < kLongLength ? length : longLength(i);
  }

  iterator begin() const noexcept { return iterator(this, 0); }
  iterator end() const noexcept { return iterator(this, size()); }

  // The letter mask of word i (see kOtherLettersBit), kept or computed.
  std::uint32_t mask(std::size_t i) const;

  // The bytes of the front-coded text.
  std::size_t textBytes() const noexcept { return bytes_.size(); }
  // The letter masks, for the search. Empty once taken.
  std::span<const std::uint32_t> masks() const noexcept { return {masks_.data(), masks_.size()}; }
  bool keepsMasks() const noexcept { return masks_.size() == lengths_.size(); }
  // Every word's letter mask, computed from the text: what masks() holds
  // until they are taken.
  std::vector<std::uint32_t> computeMasks() const;

  friend bool operator==(const Dictionary& a, const Dictionary& b) {
    return a.bytes_ == b.bytes_ && a.lengths_ == b.lengths_ && a.longLengths_ == b.longLengths_;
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
  // The length of word i when lengths_[i] is kLongLength.
  std::uint32_t longLength(std::size_t i) const noexcept;
  // The letter masks of words [first, last) into `out`, from the text.
  void masksInto(std::size_t first, std::size_t last, std::uint32_t* out) const;
  // Word `index`'s length, kept.
  void setLength(std::size_t index, std::size_t length);
  // Word `index` coded against `previous`, the word before it, into `out`,
  // which has room for 1 + word.size() bytes. Returns the bytes written.
  static std::size_t code(std::size_t index, std::string_view word, std::string_view previous, char* out) noexcept;

  Array<char> bytes_;
  Array<std::uint8_t> lengths_;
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
  Dictionary dictionary_;
  std::string previous_;
};

// Fills a dictionary whose number of words is known, in runs of
// consecutive words that threads write at the same time: run r holds the
// words from firsts[r] to the next run's first. Each run's words are
// coded into a buffer of the run's own, and the buffers are joined at the
// end, once their sizes are known. Every word must be put once, each run's
// in ascending order of index, each with the word before it in the whole
// dictionary. The letter masks are computed at the end, from the text, so
// that a caller can free what it copied the words from first.
//
//   Dictionary::Filler filler(3, {0, 2});
//   filler.put(0, 0, "eat", "");  filler.put(0, 1, "tea", "eat");
//   filler.put(1, 2, "teas", "tea");
//   Dictionary d = std::move(filler).finish();
class Dictionary::Filler {
 public:
  Filler(std::size_t words, std::vector<std::size_t> firsts);
  // Run r's next word, word number `index`; `previous` is word index - 1
  // (any view when index is 0).
  void put(std::size_t run, std::size_t index, std::string_view word, std::string_view previous);
  // Room for run r's `words` words of `bytes` bytes in all (a hint only).
  void reserve(std::size_t run, std::size_t words, std::size_t bytes);
  // The dictionary, its masks computed on up to `workers` threads.
  Dictionary finish(unsigned workers = 1) &&;

 private:
  Dictionary dictionary_;
  std::vector<std::size_t> firsts_;
  // A cache line each: each run's thread writes `used` at every word.
  static constexpr std::size_t kCacheLineBytes = 64;
  struct alignas(kCacheLineBytes) Run {
    Array<char> bytes;  // coded, up to `used`
    std::size_t used = 0;
  };
  std::vector<Run> runs_;
  // Guards the long lengths, which any thread may add to.
  std::unique_ptr<std::mutex> longLengthsMutex_ = std::make_unique<std::mutex>();
};

// Room for the longest word of one dictionary: inside the buffer for the
// words of real lists, on the heap past them.
class Dictionary::WordBuffer {
 public:
  explicit WordBuffer(const Dictionary& dictionary)
      : heap_(dictionary.longest() > kInline ? std::make_unique<char[]>(dictionary.longest()) : nullptr),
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

// Reads words `first`, first + 1, ... one after the other, each decoded
// from the one before it: cheaper through a run of words than reading each
// from its block's start.
class Dictionary::Reader {
 public:
  Reader(const Dictionary& dictionary, std::size_t first) noexcept : dictionary_(dictionary), buffer_(dictionary) {
    if (first >= dictionary.size()) return;
    next_ = first - first % kStartEvery;
    at_ = dictionary.bytes_.data() + dictionary.blockStarts_[first / kStartEvery];
    while (next_ < first) next();
  }

  // The next word, in the reader's buffer until the next call.
  std::string_view next() noexcept {
    const std::size_t i = next_++;
    const std::uint32_t length = dictionary_.lengthOf(i);
    std::size_t shared = 0;
    if (i % kStartEvery != 0) shared = static_cast<unsigned char>(*at_++);
    std::memcpy(buffer_.data() + shared, at_, length - shared);
    at_ += length - shared;
    return {buffer_.data(), length};
  }

 private:
  const Dictionary& dictionary_;
  WordBuffer buffer_;
  std::size_t next_ = 0;
  const char* at_ = nullptr;
};

// The letter mask of a word (see Dictionary::kOtherLettersBit).
std::uint32_t letterMask(std::string_view word) noexcept;

inline std::uint32_t Dictionary::mask(std::size_t i) const {
  return keepsMasks() ? masks_[i] : letterMask((*this)[i]);
}

inline std::string_view Dictionary::read(std::size_t i, WordBuffer& buffer) const noexcept {
  const std::size_t first = i - i % kStartEvery;
  const char* at = bytes_.data() + blockStarts_[first / kStartEvery];
  char* out = buffer.data();
  std::uint32_t length = lengthOf(first);
  std::memcpy(out, at, length);
  at += length;
  for (std::size_t j = first + 1; j <= i; ++j) {
    length = lengthOf(j);
    const auto shared = static_cast<unsigned char>(*at++);
    std::memcpy(out + shared, at, length - shared);
    at += length - shared;
  }
  return {out, length};
}

}  // namespace lexavane::solver
