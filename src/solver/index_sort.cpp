#include "solver/index_sort.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace lexavane::solver::index {
namespace {

constexpr std::size_t kDigitValues = std::size_t{1} << kBitsPerByte;
constexpr std::uint64_t kDigitMask = kDigitValues - 1;
constexpr int kSortedHashBytes = kSortedHashBits / kBitsPerByte;
constexpr int kFirstSortedByte = kHashBits / kBitsPerByte - kSortedHashBytes;

std::size_t digitOf(const Hashed& item, int byte) noexcept {
  return static_cast<std::size_t>((item.mixed >> (kBitsPerByte * byte)) & kDigitMask);
}

}  // namespace

// Least significant byte first: 256 counters and as many write positions
// stay in the cache, where wider digits would not. A byte that all items
// share costs no pass.
void sortByHash(Hashed* items, Hashed* scratch, std::size_t count) {
  using Counts = std::array<std::uint32_t, kDigitValues>;
  std::array<Counts, kSortedHashBytes> counts{};
  for (std::size_t i = 0; i < count; ++i) {
    for (int d = 0; d < kSortedHashBytes; ++d) {
      ++counts[static_cast<std::size_t>(d)][digitOf(items[i], kFirstSortedByte + d)];
    }
  }
  Hashed* from = items;
  Hashed* to = scratch;
  for (int d = 0; d < kSortedHashBytes; ++d) {
    Counts& digit = counts[static_cast<std::size_t>(d)];
    if (*std::max_element(digit.begin(), digit.end()) == count) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& c : digit) {
      const std::uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < count; ++i) to[digit[digitOf(from[i], kFirstSortedByte + d)]++] = from[i];
    std::swap(from, to);
  }
  if (from != items) std::copy(from, from + count, items);
}

// One counting pass: the scores of one length span a few hundred values.
void sortByLetters(Hashed* items, Hashed* scratch, std::size_t count) {
  std::uint32_t most = 0;
  for (std::size_t i = 0; i < count; ++i) most = std::max(most, lettersOf(items[i]));
  std::vector<std::uint32_t> place(std::size_t{most} + 1, 0);
  for (std::size_t i = 0; i < count; ++i) ++place[most - lettersOf(items[i])];
  std::uint32_t sum = 0;
  for (std::uint32_t& c : place) {
    const std::uint32_t here = c;
    c = sum;
    sum += here;
  }
  for (std::size_t i = 0; i < count; ++i) scratch[place[most - lettersOf(items[i])]++] = items[i];
  std::copy(scratch, scratch + count, items);
}

}  // namespace lexavane::solver::index
