#pragma once

// The set of normalized words collected while a word source is read, and the
// line format every source shares.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "solver/dictionary.hpp"
#include "solver/mapped_memory.hpp"
#include "support/error.hpp"

namespace lexavane::solver {

// Lines longer than this (counting a CR but not the LF) fail the load.
inline constexpr std::size_t kMaxLineBytes = 65535;

// Unique words in ascending byte-wise order, their bytes one after the
// other in that order, so that each word's start is all it keeps (4 bytes
// a word) and a merge of several sets reads each set's text straight
// through.
class SortedWords {
 public:
  SortedWords() = default;
  SortedWords(SortedWords&& other) noexcept { *this = std::move(other); }
  SortedWords& operator=(SortedWords&& other) noexcept {
    std::swap(arena_, other.arena_);
    std::swap(arenaCapacity_, other.arenaCapacity_);
    starts_.swap(other.starts_);
    return *this;
  }
  SortedWords(const SortedWords&) = delete;
  SortedWords& operator=(const SortedWords&) = delete;
  ~SortedWords() { freeBytes(arena_, arenaCapacity_); }

  std::size_t size() const noexcept { return starts_.empty() ? 0 : starts_.size() - 1; }
  std::string_view operator[](std::size_t i) const noexcept {
    return std::string_view(arena_ + starts_[i], starts_[i + 1] - starts_[i]);
  }
  // The bytes of all the words together.
  std::size_t bytes() const noexcept { return starts_.empty() ? 0 : starts_.back(); }

 private:
  friend class WordSet;
  struct Member {
    std::uint32_t start;
    std::uint32_t length;
  };
  char* arena_ = nullptr;  // from allocateBytes
  std::size_t arenaCapacity_ = 0;
  MappedVector<std::uint32_t> starts_;  // each word's, then the end of the last
};

// The set of normalized words collected while loading: the words' bytes in
// one arena and an open-addressing hash table of word numbers, so that a
// large list costs a few bytes per word beyond its text (8 for its place,
// 8 for each of its slots). Lines are taken in small batches so that the
// table's cache misses overlap.
class WordSet {
 public:
  // A set that holds at most `mostBytes` bytes of words (tests lower it).
  explicit WordSet(std::size_t mostBytes = Dictionary::kMostBytes);
  WordSet(const WordSet&) = delete;
  WordSet& operator=(const WordSet&) = delete;
  ~WordSet();

  // Prepares for about `bytes` more bytes of input (a hint only).
  void reserve(std::size_t bytes);

  // Normalizes `line` and adds the result when it is at least 2 bytes long.
  // False, with nothing added, when the set's words would pass mostBytes().
  bool addLine(std::string_view line);
  std::size_t mostBytes() const noexcept { return mostBytes_; }

  bool contains(std::string_view word);
  std::size_t size();

  // The members, sorted ascending byte-wise; empties the set and frees its
  // memory.
  Dictionary takeSorted();
  // The members, sorted, in memory of their own. Empties the set but keeps
  // its buffers (text, table and sort keys, faulted in already) for the
  // next words: a loader that reads chunk after chunk into one set maps
  // and touches them once instead of once a chunk.
  SortedWords takeSortedWords();

 private:
  struct Pending {
    std::uint64_t hash;
    std::uint32_t start;
    std::uint32_t length;
  };
  // A member: its place in the arena.
  using Member = SortedWords::Member;
  // A member while the members are sorted: its first 8 bytes as one
  // big-endian number (zero-padded; no word holds a zero byte, so the
  // padding sorts before any real byte), the key that sorting starts from,
  // and its number. Packed to 12 bytes: a chunk's keys and their radix
  // sort's copy are the largest buffers while a file is loaded.
  struct __attribute__((packed, aligned(4))) SortKey {
    std::uint64_t prefix;
    std::uint32_t number;
  };
  static constexpr std::size_t kBatchSize = 32;

  // Moves the pending words into the set, dropping those already present.
  void flush();
  std::size_t find(std::string_view word, std::uint64_t hash) const;
  void resizeTable(std::size_t slots);
  void reserveArena(std::size_t bytes);
  void releaseBuffers();
  std::string_view word(std::uint32_t n) const {
    return std::string_view(arena_ + members_[n].start, members_[n].length);
  }

  std::size_t mostBytes_;
  char* arena_ = nullptr;  // from allocateBytes, so that growing can remap it
  std::size_t arenaSize_ = 0;
  std::size_t arenaCapacity_ = 0;
  std::size_t membersEnd_ = 0;         // the arena's bytes after the last member are pending
  MappedVector<Member> members_;       // by word number
  MappedVector<std::uint64_t> slots_;  // hash's high half | (word number + 1); 0 is free
  // The sort's keys, its radix passes' other copy and their histograms.
  MappedVector<SortKey> keys_;
  MappedVector<SortKey> keysScratch_;
  MappedVector<std::uint32_t> histogram_;
  Pending pending_[kBatchSize];
  std::size_t pendingCount_ = 0;
};

// Feeds every complete line of `data` (split at LF, a CR before it dropped)
// to `entries` and returns the bytes consumed; with `atEnd` the rest after
// the last LF is a last line too.
// Errors: "line longer than 64 KiB"; wordsTooLarge when the set is full.
ErrorOr<std::size_t> addLines(WordSet& entries, std::string_view data, bool atEnd);

// The error of words that would pass `mostBytes` bytes together.
Error wordsTooLarge(std::size_t mostBytes);

}  // namespace lexavane::solver
