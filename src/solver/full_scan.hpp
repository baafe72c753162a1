#pragma once

// One pass over the whole dictionary per search, testing every word: the
// simplest exact search. The engine answers with it while its index is
// still being built (once built, the index scans every word itself, in its
// own order, when a hash collision in its lookup left a word among the
// results that does not belong there); the tests check the faster paths
// against it.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "solver/dictionary.hpp"
#include "solver/engine.hpp"
#include "support/error.hpp"

namespace lexavane::solver {

// What Engine::FindMatches answers, found by testing every word of
// `dictionary` in turn.
ErrorOr<std::vector<Result>> fullScan(const Dictionary& dictionary, std::string_view letters, std::int64_t minLength,
                                      std::int64_t limit);
// The same with the letter masks of its words, taken out of it (empty:
// they are computed first).
ErrorOr<std::vector<Result>> fullScan(const Dictionary& dictionary, std::span<const std::uint32_t> masks,
                                      std::string_view letters, std::int64_t minLength, std::int64_t limit);

}  // namespace lexavane::solver
