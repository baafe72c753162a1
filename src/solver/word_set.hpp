#pragma once

// The set of normalized words collected while a word source is read, and the
// line format every source shares.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "solver/dictionary.hpp"
#include "support/error.hpp"

namespace lexavane::solver {

// Lines longer than this (counting a CR but not the LF) fail the load.
inline constexpr std::size_t kMaxLineBytes = 65535;

// The set of normalized words collected while loading: the words' bytes in
// one arena and an open-addressing hash table of word numbers, so that a
// large list costs a few bytes per word beyond its text. Lines are taken in
// small batches so that the table's cache misses overlap.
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

  // The members, sorted ascending byte-wise; empties the set.
  Dictionary takeSorted();

 private:
  struct Pending {
    std::uint64_t hash;
    std::uint32_t start;
    std::uint32_t length;
  };
  // A member: its place in the arena, and its first 8 bytes as a big-endian
  // number (zero-padded; no word holds a zero byte, so the padding sorts
  // before any real byte), the key that sorting starts from.
  struct Member {
    std::uint64_t prefix;
    std::uint32_t start;
    std::uint32_t length;
  };
  static constexpr std::size_t kBatchSize = 32;

  // Moves the pending words into the set, dropping those already present;
  // returns whether the last one was new.
  bool flush();
  std::size_t find(std::string_view word, std::uint64_t hash) const;
  void resizeTable(std::size_t slots);
  void reserveArena(std::size_t bytes);
  std::string_view word(std::uint32_t n) const {
    return std::string_view(arena_ + members_[n].start, members_[n].length);
  }

  std::size_t mostBytes_;
  char* arena_ = nullptr;  // malloc'd, so that growing can use realloc
  std::size_t arenaSize_ = 0;
  std::size_t arenaCapacity_ = 0;
  std::size_t membersEnd_ = 0;        // the arena's bytes after the last member are pending
  std::vector<Member> members_;       // by word number
  std::vector<std::uint64_t> slots_;  // hash's high half | (word number + 1); 0 is free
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
