#pragma once

// Word sources: the built-in starter list and the optional custom word file,
// read line by line, normalized and merged into one sorted dictionary.

#include <string>

#include "solver/dictionary.hpp"
#include "solver/word_set.hpp"
#include "support/error.hpp"
#include "support/file_set.hpp"

namespace lexavane::solver {

// The embedded file set that holds "starter_words.txt" at its root.
extern const lexavane::FileSet starterWords;

// Adds the normalized lines of the starter list in `files` (the built-in
// one unless a test passes another) to `entries`.
// Errors: "open starter dictionary: ..." and "read starter dictionary: ...".
ErrorOr<void> loadWordsFromEmbedded(WordSet& entries, const lexavane::FileSet& files = starterWords);

// The file reader's buffer, and the least a test may give it: room for a
// whole line of the most length, its LF and one byte more.
inline constexpr std::size_t kReadBufferBytes = std::size_t{256} << 10;
inline constexpr std::size_t kLeastReadBufferBytes = kMaxLineBytes + 2;

// Adds the normalized lines of the file at `path` to `entries`, read into a
// buffer of `bufferBytes` bytes (at least kLeastReadBufferBytes; a test
// lowers it so that a small file already spans several reads). An empty
// path, a missing file or a missing directory adds nothing and is no error.
// Errors: "open custom dictionary: ..." and "read custom dictionary: ...",
// each wrapping an Error that carries the system error code.
ErrorOr<void> loadWordsFromFile(WordSet& entries, const std::string& path, std::size_t bufferBytes = kReadBufferBytes);

// The starter list merged with the custom file at `customDictionaryPath`,
// sorted and unique; on error nothing.
// Error: "read custom dictionary: normalized words pass N bytes, ..." (or
// "read starter dictionary: ...") when the unique normalized words of both
// together hold more than `mostBytes` bytes, the most a Dictionary holds
// unless a test lowers it.
ErrorOr<Dictionary> loadWordSet(const std::string& customDictionaryPath,
                                std::size_t mostBytes = Dictionary::kMostBytes);

}  // namespace lexavane::solver
