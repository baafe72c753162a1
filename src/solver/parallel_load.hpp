#pragma once

// Loading a large word file on several threads: the file is cut into
// chunks at line ends, each chunk is read into a word set of its own and
// sorted there, and the sorted parts are merged range by range straight
// into the dictionary. The file's text is never held whole: each thread
// reads its chunk in blocks, and a part keeps only its words.

#include <cstddef>
#include <optional>
#include <string>

#include "solver/dictionary.hpp"
#include "solver/word_set.hpp"
#include "support/error.hpp"

namespace lexavane::solver {

// Files from this size up are cut into chunks; smaller ones, and anything
// that is not a regular file, take the one-thread path.
inline constexpr std::size_t kChunkedFrom = std::size_t{1} << 20;

// The words in `entries` merged with those of the word file at `path`, when
// it is a regular file large enough to cut into chunks (on one CPU too: a
// chunk at a time needs less memory than the whole file at once). Nothing
// otherwise, and whenever the file cannot be read or one of its chunks
// fails: the one-thread reader then reads it and reports the first error
// in the file's order. Errors: "read custom dictionary: ...", as the
// one-thread reader gives them. An answer leaves `entries` empty; nothing
// leaves it as it was, for that reader.
//
// Files from `chunkedFrom` bytes are cut; tests lower it to cut small ones.
std::optional<ErrorOr<Dictionary>> loadFileInParallel(WordSet& entries, const std::string& path,
                                                      std::size_t chunkedFrom = kChunkedFrom);

}  // namespace lexavane::solver
