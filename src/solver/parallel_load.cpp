#include "solver/parallel_load.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "solver/parallel.hpp"
#include "solver/word_file.hpp"
#include "support/cpu_budget.hpp"

namespace lexavane::solver {
namespace {

// Files from this size up are read whole and their lines shared among
// threads; up to the second size, so that the whole file in memory stays a
// modest cost. Others, and anything that prevents reading the file whole,
// take the one-thread path, which then also reports any error.
constexpr std::size_t kParallelFrom = std::size_t{1} << 20;
constexpr std::size_t kParallelUpTo = std::size_t{256} << 20;
constexpr unsigned kMostLoadThreads = 8;

// The words of `parts` (sorted, unique dictionaries) from `low` (included;
// nullptr: from the first) to `high` (excluded; nullptr: to the last) in
// one dictionary.
Dictionary mergeRange(const std::vector<Dictionary>& parts, const std::string_view* low, const std::string_view* high) {
  struct Cursor {
    std::size_t next;
    std::size_t end;
    const Dictionary* part;
  };
  std::vector<Cursor> cursors;
  std::size_t words = 0;
  std::size_t rangeBytes = 0;
  for (const Dictionary& part : parts) {
    const auto first = low == nullptr ? part.begin() : std::lower_bound(part.begin(), part.end(), *low);
    const auto last = high == nullptr ? part.end() : std::lower_bound(first, part.end(), *high);
    if (first == last) continue;
    const auto from = static_cast<std::size_t>(first - part.begin());
    const auto to = static_cast<std::size_t>(last - part.begin());
    cursors.push_back({from, to, &part});
    words += to - from;
    rangeBytes += part.offsets()[to] - part.offsets()[from];
  }
  Dictionary::Builder builder(words, rangeBytes);
  while (!cursors.empty()) {
    std::string_view least = (*cursors[0].part)[cursors[0].next];
    for (const Cursor& c : cursors) least = std::min(least, (*c.part)[c.next]);
    builder.add(least);
    for (Cursor& c : cursors) {
      if ((*c.part)[c.next] == least) ++c.next;
    }
    std::erase_if(cursors, [](const Cursor& c) { return c.next == c.end; });
  }
  return std::move(builder).finish();
}

// Words of the largest part per range at least, so that a range is worth a
// task of its own.
constexpr std::size_t kLeastRangeWords = 4096;
constexpr std::size_t kRangesPerWorker = 4;

// The words of several sorted, unique dictionaries in one, on `workers`
// threads: the words are cut into ranges at words of the largest part, and
// each range is merged on its own.
ErrorOr<Dictionary> mergeSorted(const std::vector<Dictionary>& parts, unsigned workers, std::size_t mostBytes) {
  const Dictionary* largest = &parts.front();
  for (const Dictionary& part : parts) {
    if (part.size() > largest->size()) largest = &part;
  }
  const std::size_t ranges = std::max<std::size_t>(
      1, std::min<std::size_t>(std::size_t{workers} * kRangesPerWorker, largest->size() / kLeastRangeWords));
  // Range r holds the words from bound r - 1 (included) to bound r.
  std::vector<std::string_view> bounds;
  for (std::size_t r = 1; r < ranges; ++r) bounds.push_back((*largest)[r * largest->size() / ranges]);
  std::vector<Dictionary> merged(ranges);
  runTasks(ranges, workers, [&](std::size_t r) {
    merged[r] = mergeRange(parts, r == 0 ? nullptr : &bounds[r - 1], r + 1 == ranges ? nullptr : &bounds[r]);
  });
  std::size_t total = 0;
  for (const Dictionary& part : merged) total += part.offsets().back();
  if (total > mostBytes) return wordsTooLarge(mostBytes);
  return Dictionary::concatenate(merged);
}

// The starter list's words in `entries` merged with those of the file
// `text`, its lines shared among `workers` threads, each with a word set
// of its own.
ErrorOr<Dictionary> loadInParallel(WordSet& entries, std::string_view text, unsigned workers) {
  std::vector<std::size_t> cuts = {0};
  for (unsigned t = 1; t < workers; ++t) {
    const std::size_t lf = text.find('\n', std::max(cuts.back(), text.size() * t / workers));
    if (lf == std::string_view::npos) break;
    cuts.push_back(lf + 1);
  }
  cuts.push_back(text.size());
  const std::size_t chunks = cuts.size() - 1;
  std::vector<std::optional<Error>> failures(chunks);
  std::vector<Dictionary> parts(chunks + 1);
  runTasks(chunks, workers, [&](std::size_t c) {
    WordSet chunk(entries.mostBytes());
    const std::string_view lines = text.substr(cuts[c], cuts[c + 1] - cuts[c]);
    chunk.reserve(lines.size());
    ErrorOr<std::size_t> read = addLines(chunk, lines, c + 1 == chunks);
    if (!read) {
      failures[c] = std::move(read).error();
      return;
    }
    parts[c] = chunk.takeSorted();
  });
  // The first failure in the file's order is the one a single reader meets.
  for (std::optional<Error>& failure : failures) {
    if (failure) return Error::wrap("read custom dictionary", std::move(*failure));
  }
  parts[chunks] = entries.takeSorted();
  ErrorOr<Dictionary> merged = mergeSorted(parts, workers, entries.mostBytes());
  if (!merged) return Error::wrap("read custom dictionary", std::move(merged).error());
  return merged;
}

}  // namespace

std::optional<ErrorOr<Dictionary>> loadFileInParallel(WordSet& entries, const std::string& path) {
  const unsigned workers = std::min(usableCpus(), kMostLoadThreads);
  if (workers <= 1 || path.empty()) return std::nullopt;
  ErrorOr<WordFile> file = WordFile::open(path);
  if (!file) return std::nullopt;
  const std::optional<std::string> text = file->readWhole(kParallelFrom, kParallelUpTo);
  if (!text) return std::nullopt;
  return loadInParallel(entries, *text, workers);
}

}  // namespace lexavane::solver
