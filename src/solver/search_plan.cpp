// The planner's cost model: how many sub-multisets a lookup would enumerate,
// and whether looking them up costs less than scanning by length.

#include <algorithm>
#include <array>
#include <vector>

#include "solver/index_layout.hpp"
#include "solver/query.hpp"
#include "solver/search_index.hpp"

namespace lexavane::solver {
namespace {

// The cost of enumerating and looking up one sub-multiset, in words scanned
// (measured on the 663k-word list: a lookup is a cache miss or two, a
// scanned word a fraction of a nanosecond). The words of the query's
// lengths are what a length scan reads at most; it stops well before on
// most racks, which this weight makes up for: at 100, racks of 12 to 14
// letters went to the lookups at three times the scan's cost, and at 400
// racks of 10 distinct letters went to the scan at three times the
// lookups'.
constexpr double kSubMultisetCost = 200;

// The number of sub-multisets of all sizes up to `most` (see
// index::countWithLetter). Each letter only adds to the counts, so the
// count can stop once it passes `enough`.
double subMultisetCount(const LetterCounts& available, std::size_t most, double enough) {
  std::array<double, index::kStackRackLetters + 2> fixed{};
  std::vector<double> grown;
  double* bySize = fixed.data();
  if (most + 2 > fixed.size()) {
    grown.assign(most + 2, 0);
    bySize = grown.data();
  }
  bySize[0] = 1;
  std::size_t reach = 0;
  double total = 1;
  for (std::uint32_t count : available.az) {
    if (count == 0) continue;
    reach = index::countWithLetter(bySize, reach, count, most);
    total = 0;
    for (std::size_t s = 0; s <= reach; ++s) total += bySize[s];
    if (total > enough) return total;
  }
  return total;
}

// A bound of the number of sub-multisets: each takes each letter from none
// to all of its count times, so of all sizes together there are the
// product of (count + 1). The product stops once it passes `enough`.
double subMultisetBound(const LetterCounts& available, double enough) {
  double product = 1;
  for (std::uint32_t count : available.az) {
    product *= count + 1;
    if (product > enough) break;
  }
  return product;
}

}  // namespace

SearchIndex::Plan SearchIndex::plan(const search::Query& query, Counting counting) const {
  const Tables& t = *tables_;
  const index::BucketRange range = t.bucketsWithin(query.lo(), query.hi());
  const double scanned = t.buckets[range.last].start - t.buckets[range.first].start;
  double others = 0;
  if ((query.available().mask & Dictionary::kOtherLettersBit) != 0) {
    for (std::size_t b = range.first; b < range.last; ++b) others += t.buckets[b].azStart - t.buckets[b].start;
  }
  // Past this many sub-multisets the scan costs less; on a small list, a
  // handful.
  const double worthLookingUp = (scanned - others) / kSubMultisetCost;
  const double enough =
      counting == Counting::kUntilTheScanWins ? std::min(worthLookingUp, kMostSubMultisets) : kMostSubMultisets;
  Plan plan;
  const auto most = std::min<std::size_t>({t.longestAz, query.azLetters(), query.hi()});
  // For the choice alone, a bound below where the scan wins settles it.
  const double bound = counting == Counting::kUntilTheScanWins ? subMultisetBound(query.available(), enough) : enough;
  if (most < query.lo()) {
    plan.subMultisets = 0;
  } else if (bound < enough) {
    plan.subMultisets = bound;
  } else {
    plan.subMultisets = subMultisetCount(query.available(), most, enough);
  }
  if (plan.subMultisets > kMostSubMultisets) return plan;
  plan.bySubMultisets = plan.subMultisets * kSubMultisetCost + others < scanned;
  return plan;
}

}  // namespace lexavane::solver
