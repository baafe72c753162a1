#pragma once

// Loading a large word file on several threads: the file is read whole, its
// lines are cut into chunks at line ends, each chunk goes into a word set of
// its own, and the sorted parts are merged range by range.

#include <optional>
#include <string>

#include "solver/dictionary.hpp"
#include "solver/word_set.hpp"
#include "support/error.hpp"

namespace lexavane::solver {

// The words in `entries` merged with those of the word file at `path`, when
// the file is large enough to share among threads, small enough to hold
// whole, and more than one CPU is usable. Nothing otherwise, and whenever
// the file cannot be opened or read whole: the one-thread reader then
// reads it and reports any error. Errors: "read custom dictionary: ...",
// as the one-thread reader gives them. An answer of any kind leaves
// `entries` empty.
std::optional<ErrorOr<Dictionary>> loadFileInParallel(WordSet& entries, const std::string& path);

}  // namespace lexavane::solver
