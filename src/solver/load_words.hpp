#pragma once

// Word sources: the built-in starter list and the optional custom word file,
// read line by line, normalized and merged into one sorted dictionary.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "solver/dictionary.hpp"
#include "support/error.hpp"
#include "support/file_set.hpp"

namespace lexavane::solver {

// The embedded file set that holds "starter_words.txt" at its root.
extern const lexavane::FileSet starterWords;

// Lines longer than this (counting a CR but not the LF) fail the load.
inline constexpr std::size_t maxLineBytes = 65535;

// The set of normalized words collected while loading: the words' bytes in
// one arena and an open-addressing hash table of word numbers, so that a
// large list costs a few bytes per word beyond its text.
class WordSet {
 public:
  WordSet();

  // Normalizes `line` and adds the result when it is at least 2 bytes long.
  void addLine(std::string_view line);

  // Adds `word` as it is (already normalized); returns whether it was new.
  bool insert(std::string_view word);

  bool contains(std::string_view word) const;
  std::size_t size() const noexcept { return starts_.size() - 1; }

  // The members, sorted ascending byte-wise; empties the set.
  Dictionary takeSorted();

 private:
  // Adds the word at the end of the arena, or drops it again when present.
  bool commitTail();
  std::size_t find(std::string_view word, std::uint64_t hash) const;
  void grow();
  std::string_view word(std::uint32_t n) const {
    return std::string_view(arena_).substr(starts_[n], starts_[n + 1] - starts_[n]);
  }

  std::string arena_;
  std::vector<std::uint32_t> starts_;  // word n spans [starts_[n], starts_[n + 1])
  std::vector<std::uint64_t> slots_;   // hash high bits << 32 | (word number + 1); 0 is free
};

// Adds the normalized lines of the starter list in `files` (the built-in
// one unless a test passes another) to `entries`.
// Errors: "open starter dictionary: ..." and "read starter dictionary: ...".
ErrorOr<void> loadWordsFromEmbedded(WordSet& entries, const lexavane::FileSet& files = starterWords);

// Adds the normalized lines of the file at `path` to `entries`. An empty
// path, a missing file or a missing directory adds nothing and is no error.
// Errors: "open custom dictionary: ..." and "read custom dictionary: ...",
// each wrapping an Error that carries the system error code.
ErrorOr<void> loadWordsFromFile(WordSet& entries, const std::string& path);

// The starter list merged with the custom file at `customDictionaryPath`,
// sorted and unique; on error nothing.
ErrorOr<Dictionary> loadWordSet(const std::string& customDictionaryPath);

}  // namespace lexavane::solver
