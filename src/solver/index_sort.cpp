#include "solver/index_sort.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace lexavane::solver::index {
namespace {

constexpr std::size_t kDigitValues = std::size_t{1} << kBitsPerByte;
constexpr std::uint64_t kDigitMask = kDigitValues - 1;

std::size_t digitOf(const Keyed& item, int digit) noexcept {
  return static_cast<std::size_t>((item.key >> (kBitsPerByte * digit)) & kDigitMask);
}

}  // namespace

// Least significant byte first: 256 counters and as many write positions
// stay in the cache, where wider digits would not. A byte that all keys
// share costs no pass.
void sortByHash(Keyed* items, Keyed* scratch, std::size_t count) {
  using Counts = std::array<std::uint32_t, kDigitValues>;
  std::array<Counts, kKeyBytesBelowLength> counts{};
  for (std::size_t i = 0; i < count; ++i) {
    for (int d = 0; d < kKeyBytesBelowLength; ++d) ++counts[static_cast<std::size_t>(d)][digitOf(items[i], d)];
  }
  Keyed* from = items;
  Keyed* to = scratch;
  for (int d = 0; d < kKeyBytesBelowLength; ++d) {
    Counts& digit = counts[static_cast<std::size_t>(d)];
    if (*std::max_element(digit.begin(), digit.end()) == count) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& c : digit) {
      const std::uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < count; ++i) to[digit[digitOf(from[i], d)]++] = from[i];
    std::swap(from, to);
  }
  if (from != items) std::copy(from, from + count, items);
}

}  // namespace lexavane::solver::index
