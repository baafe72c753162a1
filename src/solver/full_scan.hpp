#pragma once

// One pass over the whole dictionary per search: the simplest exact search,
// kept as the measure the engine's faster paths are checked and timed
// against.

#include <cstdint>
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

}  // namespace lexavane::solver
