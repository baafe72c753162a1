#pragma once

// The engine's word list in a compact, search-friendly form: every word's
// bytes in one contiguous buffer, with parallel arrays of byte lengths and
// letter masks, so that one linear scan touches as little memory as
// possible. Where each 16th word starts is kept too; the rest follows from
// the lengths. A word's start in the text also names it: the text is in
// the words' order, so starts compare as the words do.
//
//   Dictionary d = Dictionary::fromWords({"tea", "eat", "tea"});
//   d.size() == 2;  d[0] == "eat";
//   for (std::string_view word : d) use(word);

#include <cstddef>
#include <cstdint>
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

  // The most bytes of text a dictionary holds: its starts are 32-bit.
  static constexpr std::size_t kMostBytes = UINT32_MAX;

  // A random-access iterator over the words as string_views.
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    iterator() = default;
    std::string_view operator*() const { return (*dictionary_)[index_]; }
    std::string_view operator[](difference_type n) const { return *(*this + n); }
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

  // Takes any words; sorts them byte-wise and drops duplicates. No
  // normalization: callers pass normalized words.
  static Dictionary fromWords(std::vector<std::string> words);

  // The words of one stored start, and the one-byte length that stands
  // for any length from itself up (those are kept apart).
  static constexpr std::size_t kStartEvery = 16;
  static constexpr std::uint8_t kLongLength = UINT8_MAX;

  std::size_t size() const noexcept { return lengths_.size(); }
  bool empty() const noexcept { return lengths_.empty(); }

  std::string_view operator[](std::size_t i) const noexcept {
    return std::string_view(bytes_.data() + startOf(i), lengthOf(i));
  }

  // The byte length of word i.
  std::uint32_t lengthOf(std::size_t i) const noexcept {
    const std::uint8_t length = lengths_[i];
    return length < kLongLength ? length : longLength(i);
  }
  // Where word i starts in bytes(): at most kStartEvery - 1 lengths added
  // to a stored start.
  std::uint32_t startOf(std::size_t i) const noexcept {
    std::uint32_t at = blockStarts_[i / kStartEvery];
    for (std::size_t j = i - i % kStartEvery; j < i; ++j) at += lengthOf(j);
    return at;
  }
  // Where word block * kStartEvery starts in bytes().
  std::uint32_t blockStart(std::size_t block) const noexcept { return blockStarts_[block]; }

  iterator begin() const noexcept { return iterator(this, 0); }
  iterator end() const noexcept { return iterator(this, size()); }

  // The letter mask of word i (see kOtherLettersBit), kept or computed.
  std::uint32_t mask(std::size_t i) const noexcept;

  // The raw arrays for the search. The masks are empty once taken.
  const char* bytes() const noexcept { return bytes_.data(); }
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
  // The letter masks of words [first, last) into `out`, from the text;
  // `first` is a multiple of kStartEvery.
  void masksInto(std::size_t first, std::size_t last, std::uint32_t* out) const noexcept;

  Array<char> bytes_;
  Array<std::uint8_t> lengths_;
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
  std::size_t used_ = 0;
};

// Fills a dictionary whose number of words and bytes are known, so that
// its arrays are allocated once at their final size and threads can write
// disjoint runs of words at the same time. Every word must be put once, in
// ascending byte-wise order of index, each starting where the one before
// it ends. The letter masks are computed at the end, from the text, so
// that a caller can free what it copied the words from first.
//
//   Dictionary::Filler filler(2, 6);
//   filler.put(0, 0, "eat");  filler.put(1, 3, "tea");
//   Dictionary d = std::move(filler).finish();
class Dictionary::Filler {
 public:
  Filler(std::size_t words, std::size_t bytes);
  // Word number `index`, its bytes from byte `at` of the text.
  void put(std::size_t index, std::size_t at, std::string_view word) noexcept;
  // The dictionary, its masks computed on up to `workers` threads.
  Dictionary finish(unsigned workers = 1) &&;

 private:
  Dictionary dictionary_;
  // Guards the long lengths, which any thread may add to.
  std::unique_ptr<std::mutex> longLengthsMutex_ = std::make_unique<std::mutex>();
};

// The letter mask of a word (see Dictionary::kOtherLettersBit).
std::uint32_t letterMask(std::string_view word) noexcept;

inline std::uint32_t Dictionary::mask(std::size_t i) const noexcept {
  return keepsMasks() ? masks_[i] : letterMask((*this)[i]);
}

}  // namespace lexavane::solver
