#include "solver/parallel_load.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "solver/parallel.hpp"
#include "solver/word_file.hpp"
#include "support/cpu_budget.hpp"

namespace lexavane::solver {
namespace {

constexpr unsigned kMostLoadThreads = 8;
// A worker keeps one word set's buffers from chunk to chunk (mapped and
// faulted in once), sized to the largest of its chunks: more chunks than
// threads lower the peak, at the cost of more parts to merge. A small file
// (the 663k list: 6.9 MB) peaks while it is read, with every worker's
// buffers beside the parts: four chunks a worker instead of two lower that
// peak by a fifth, at no cost in time now that a chunk maps nothing.
constexpr std::size_t kChunksPerWorker = 4;
// A large file is cut into chunks of about this many bytes instead, which
// bounds the buffers held at once on any list (about 5 times a chunk's
// size for each worker) while the merge still meets few parts.
constexpr std::size_t kChunkBytes = std::size_t{3} << 18;  // 768 KiB
// The most bytes of input in one chunk: its normalized words (at most
// twice as many bytes) stay within a word set's 32-bit offsets.
constexpr std::size_t kMostChunkBytes = std::size_t{1} << 30;
static_assert(kChunkBytes <= kMostChunkBytes);
// Each chunk is read in blocks of this size, which always hold a whole
// line of the most length and its LF.
constexpr std::size_t kReadBlock = std::size_t{256} << 10;
static_assert(kReadBlock > kMaxLineBytes + 1);

// Where the chunks begin: 0, then just after the first LF at or after each
// even share of the file, then the file's size. Nothing when the file
// cannot be read or a stretch of a whole line's most length holds no LF:
// the one-thread reader then meets the same and reports it.
std::optional<std::vector<std::size_t>> chunkStarts(WordFile& file, std::size_t size, std::size_t chunks) {
  std::vector<std::size_t> starts = {0};
  const auto window = std::make_unique_for_overwrite<char[]>(kMaxLineBytes + 1);
  for (std::size_t c = 1; c < chunks; ++c) {
    const std::size_t nominal = std::max(starts.back(), size / chunks * c);
    ErrorOr<std::size_t> read = file.readAt(window.get(), kMaxLineBytes + 1, nominal);
    if (!read) return std::nullopt;
    const void* lf = std::memchr(window.get(), '\n', *read);
    if (lf == nullptr) {
      if (*read < kMaxLineBytes + 1) break;  // the last line, without a line end
      return std::nullopt;
    }
    const std::size_t start = nominal + static_cast<std::size_t>(static_cast<const char*>(lf) - window.get()) + 1;
    if (start >= size) break;
    starts.push_back(start);
  }
  starts.push_back(size);
  return starts;
}

// The words of the lines in bytes [from, to) of the file, sorted, read
// into the empty set `chunk` with `buffer` (kReadBlock bytes); `to` is the
// file's end or just after an LF. Errors: those of addLines, a read error,
// and a file that ends before `to`.
ErrorOr<SortedWords> readChunk(WordFile& file, std::size_t from, std::size_t to, WordSet& chunk, char* buffer) {
  chunk.reserve(to - from);
  std::size_t filled = 0;
  for (std::size_t offset = from;;) {
    const std::size_t wanted = std::min(kReadBlock - filled, to - offset);
    ErrorOr<std::size_t> read = file.readAt(buffer + filled, wanted, offset);
    if (!read) return std::move(read).error();
    if (*read == 0 && wanted > 0) return Error("the file shrank while it was read");
    offset += *read;
    filled += *read;
    const bool atEnd = offset == to;
    ErrorOr<std::size_t> consumed = addLines(chunk, std::string_view(buffer, filled), atEnd);
    if (!consumed) return std::move(consumed).error();
    if (atEnd) return chunk.takeSortedWords();
    filled -= *consumed;
    std::memmove(buffer, buffer + *consumed, filled);
  }
}

// The first 8 bytes of a word as one big-endian number, zero-padded: its
// order is the words' order wherever it differs.
std::uint64_t prefixOf(std::string_view word) noexcept {
  std::uint64_t prefix = 0;
  std::memcpy(&prefix, word.data(), std::min<std::size_t>(word.size(), sizeof prefix));
  return __builtin_bswap64(prefix);
}

// One part's next word in a merge.
struct Cursor {
  std::uint64_t prefix;
  std::string_view word;
  std::size_t next;
  std::size_t end;
  const SortedWords* part;

  void load() {
    word = (*part)[next];
    prefix = prefixOf(word);
  }
  friend bool operator<(const Cursor& a, const Cursor& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.word < b.word;
  }
};

// Moves heap[0] down to its place in the min-heap `heap`.
void siftDown(std::vector<Cursor>& heap) {
  const std::size_t n = heap.size();
  std::size_t i = 0;
  while (true) {
    std::size_t least = i;
    const std::size_t left = 2 * i + 1;
    if (left < n && heap[left] < heap[least]) least = left;
    if (left + 1 < n && heap[left + 1] < heap[least]) least = left + 1;
    if (least == i) return;
    std::swap(heap[i], heap[least]);
    i = least;
  }
}

// Calls emit(word) for each word of the cursors' runs once, in ascending
// order; a word in several parts comes once.
template <class Emit>
void mergeRuns(std::vector<Cursor> heap, const Emit& emit) {
  std::erase_if(heap, [](const Cursor& c) { return c.next == c.end; });
  for (Cursor& c : heap) c.load();
  std::make_heap(heap.begin(), heap.end(), [](const Cursor& a, const Cursor& b) { return b < a; });
  while (!heap.empty()) {
    const std::string_view least = heap.front().word;
    emit(least);
    do {
      Cursor& top = heap.front();
      if (++top.next == top.end) {
        top = heap.back();
        heap.pop_back();
      } else {
        top.load();
      }
      siftDown(heap);
    } while (!heap.empty() && heap.front().word == least);
  }
}

// The index of the first word of `part` not below `word`.
std::size_t firstNotBelow(const SortedWords& part, std::string_view word) {
  std::size_t lo = 0;
  std::size_t hi = part.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (part[mid] < word) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Words per range at least, so that a range is worth a task of its own.
constexpr std::size_t kLeastRangeWords = 4096;
constexpr std::size_t kRangesPerWorker = 4;
// Words sampled per range to cut the ranges at.
constexpr std::size_t kSamplesPerRange = 16;

// Where the ranges of the parts' words begin after the first, for at most
// `mostRanges` ranges: words sampled at one stride through every part,
// sorted, and taken at even shares, so that each range holds about as many
// words, however the lines of the file were ordered (a sorted file puts
// each part in a stretch of the alphabet of its own). Fewer when samples
// repeat.
std::vector<std::string_view> rangeBounds(const std::vector<SortedWords>& parts, std::size_t mostRanges) {
  std::size_t total = 0;
  for (const SortedWords& part : parts) total += part.size();
  const std::size_t ranges = std::max<std::size_t>(1, std::min(mostRanges, total / kLeastRangeWords));
  const std::size_t stride = std::max<std::size_t>(1, total / (ranges * kSamplesPerRange));
  std::vector<std::string_view> samples;
  for (const SortedWords& part : parts) {
    for (std::size_t i = stride / 2; i < part.size(); i += stride) samples.push_back(part[i]);
  }
  std::sort(samples.begin(), samples.end());
  std::vector<std::string_view> bounds;
  for (std::size_t r = 1; r < ranges && !samples.empty(); ++r) {
    const std::string_view bound = samples[r * samples.size() / ranges];
    if (bounds.empty() || bound > bounds.back()) bounds.push_back(bound);
  }
  return bounds;
}

// The words of several sorted parts in one dictionary, on `workers`
// threads: the words are cut into ranges (rangeBounds); each range is
// merged once to count its words and bytes, and once more to code them
// into the dictionary's filler, whose arrays are allocated at their final
// size. The dictionary is left to finish (its blocks put together) once the
// parts are freed. Error: wordsTooLarge past `mostBytes`.
ErrorOr<Dictionary::Filler> mergeSorted(const std::vector<SortedWords>& parts, unsigned workers,
                                        std::size_t mostBytes) {
  // Range r holds the words from bound r - 1 (included) to bound r.
  const std::vector<std::string_view> bounds = rangeBounds(parts, std::size_t{workers} * kRangesPerWorker);
  const std::size_t ranges = bounds.size() + 1;
  std::vector<std::vector<Cursor>> runs(ranges);
  struct Size {
    std::size_t words = 0;
    std::size_t bytes = 0;
  };
  std::vector<Size> sizes(ranges + 1);
  // Each range's last words, up to kStartEvery - 1 of them: a range that
  // starts inside a block of the dictionary finds its block's first word
  // among them, or further back.
  constexpr std::size_t kBlock = Dictionary::kStartEvery;
  std::vector<std::vector<std::string_view>> tails(ranges);
  runTasks(ranges, workers, [&](std::size_t r) {
    for (const SortedWords& part : parts) {
      const std::size_t from = r == 0 ? 0 : firstNotBelow(part, bounds[r - 1]);
      const std::size_t to = r + 1 == ranges ? part.size() : firstNotBelow(part, bounds[r]);
      runs[r].push_back({0, {}, from, to, &part});
    }
    Size& size = sizes[r + 1];
    std::array<std::string_view, kBlock> last{};
    mergeRuns(runs[r], [&](std::string_view word) {
      last[size.words % kBlock] = word;
      ++size.words;
      size.bytes += word.size();
    });
    for (std::size_t w = size.words - std::min(size.words, kBlock - 1); w < size.words; ++w) {
      tails[r].push_back(last[w % kBlock]);
    }
  });
  // Each range's first word and byte.
  for (std::size_t r = 1; r <= ranges; ++r) {
    sizes[r].words += sizes[r - 1].words;
    sizes[r].bytes += sizes[r - 1].bytes;
  }
  if (sizes[ranges].bytes > mostBytes) return wordsTooLarge(mostBytes);
  std::vector<std::size_t> firsts(ranges);
  for (std::size_t r = 0; r < ranges; ++r) firsts[r] = sizes[r].words;
  Dictionary::Filler filler(sizes[ranges].words, std::move(firsts));
  // The first word of the block that range r starts inside of.
  const auto blockFirstBefore = [&](std::size_t r) {
    std::size_t back = sizes[r].words % kBlock;
    for (std::size_t q = r; q-- > 0;) {
      if (tails[q].size() >= back) return tails[q][tails[q].size() - back];
      back -= tails[q].size();
    }
    return std::string_view();  // not reached: word 0 starts a block
  };
  runTasks(ranges, workers, [&](std::size_t r) {
    std::size_t index = sizes[r].words;
    std::string_view first = index % kBlock == 0 ? std::string_view() : blockFirstBefore(r);
    // The front-coded text is smaller than the words; the room not
    // written to is never touched.
    filler.reserve(r, sizes[r + 1].bytes - sizes[r].bytes);
    mergeRuns(std::move(runs[r]), [&](std::string_view word) {
      if (index % kBlock == 0) first = word;
      filler.put(r, index++, word, first);
    });
  });
  return filler;
}

}  // namespace

std::optional<ErrorOr<Dictionary>> loadFileInParallel(WordSet& entries, const std::string& path,
                                                      std::size_t chunkedFrom) {
  if (path.empty()) return std::nullopt;
  ErrorOr<WordFile> file = WordFile::open(path);
  if (!file) return std::nullopt;
  const std::optional<std::size_t> size = file->regularSize();
  if (!size || *size < chunkedFrom || *size == 0) return std::nullopt;
  const unsigned workers = std::clamp(usableCpus(), 1U, kMostLoadThreads);
  const std::size_t chunks = std::max(workers * kChunksPerWorker, (*size + kChunkBytes - 1) / kChunkBytes);
  const std::optional<std::vector<std::size_t>> starts = chunkStarts(*file, *size, chunks);
  if (!starts) return std::nullopt;

  std::vector<SortedWords> parts(starts->size());  // the chunks', then the starter list's
  std::atomic<bool> failed{false};
  // Each worker reads chunk after chunk into one word set, whose buffers
  // it frees once no chunk is left.
  const std::size_t chunkCount = starts->size() - 1;
  std::atomic<std::size_t> nextChunk{0};
  runTasks(std::min<std::size_t>(workers, chunkCount), workers, [&](std::size_t /*worker*/) {
    WordSet chunk(entries.mostBytes());
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReadBlock);
    for (std::size_t c = nextChunk++; c < chunkCount && !failed.load(std::memory_order_relaxed); c = nextChunk++) {
      ErrorOr<SortedWords> words = readChunk(*file, (*starts)[c], (*starts)[c + 1], chunk, buffer.get());
      if (!words) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      parts[c] = std::move(words).value();
    }
  });
  // On a failure, and when the file grew meanwhile, the one-thread reader
  // reads the file again and meets (and reports) the first failure in the
  // file's order, or reads the longer file.
  if (failed.load()) return std::nullopt;
  char more = 0;
  if (ErrorOr<std::size_t> after = file->readAt(&more, 1, *size); !after || *after != 0) return std::nullopt;

  parts.back() = entries.takeSortedWords();
  ErrorOr<Dictionary::Filler> merged = mergeSorted(parts, workers, entries.mostBytes());
  // Each chunk's lines all fit, so the one-thread reader would stop at the
  // same error: too many bytes in all.
  if (!merged) return ErrorOr<Dictionary>(Error::wrap("read custom dictionary", std::move(merged).error()));
  // The parts' memory goes back before the masks take theirs.
  std::vector<SortedWords>().swap(parts);
  return ErrorOr<Dictionary>(std::move(merged).value().finish(workers));
}

}  // namespace lexavane::solver
