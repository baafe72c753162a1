#pragma once

// The sorts of the index build. Private to the index.

#include <cstddef>

#include "solver/index_layout.hpp"

namespace lexavane::solver::index {

// Sorts the a-z words of one length by the top kSortedHashBits of their
// mixed hash, keeping the order of equal ones, so that a group's words are
// adjacent and groups come in the order of their slots. `scratch` has room
// for `count` items; its contents are left undefined.
void sortByHash(Hashed* items, Hashed* scratch, std::size_t count);

// Sorts them by their letters' score, the highest first, keeping the order
// of equal ones; `scratch` as for sortByHash.
void sortByLetters(Hashed* items, Hashed* scratch, std::size_t count);

}  // namespace lexavane::solver::index
