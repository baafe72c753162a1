#pragma once

// The radix sort of the index build. Private to the index.

#include <cstddef>

#include "solver/index_layout.hpp"

namespace lexavane::solver::index {

// Sorts a run of words of one length by the rest of their keys (the
// letters-only bit and the hash), so that a group's words are adjacent and
// groups come in the order of their slots. `scratch` has room for `count`
// items; its contents are left undefined.
void sortByHash(Keyed* items, Keyed* scratch, std::size_t count);

}  // namespace lexavane::solver::index
