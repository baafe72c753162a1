#include "solver/load_words.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "solver/engine.hpp"
#include "solver/normalize.hpp"
#include "solver/parallel.hpp"
#include "support/cpu_budget.hpp"

namespace lexavane::solver {
namespace {

// 64-bit hash of a short byte string: sixteen bytes per 64x64->128-bit
// multiply, folded (the "mum" step of wyhash).
__extension__ using Uint128 = unsigned __int128;

inline std::uint64_t mum(std::uint64_t a, std::uint64_t b) noexcept {
  const Uint128 product = static_cast<Uint128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t hashBytes(std::string_view s) noexcept {
  constexpr std::uint64_t k0 = 0xA0761D6478BD642Full;
  constexpr std::uint64_t k1 = 0xE7037ED1A0B428DBull;
  constexpr std::uint64_t k2 = 0x8EBC6AF09C88C6E3ull;
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t h = k0 ^ n;
  while (n > 16) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    h = mum(a ^ k1, b ^ h);
    p += 16;
    n -= 16;
  }
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, p, std::min<std::size_t>(n, 8));
  if (n > 8) std::memcpy(&b, p + 8, n - 8);
  return mum(k2 ^ s.size(), mum(a ^ k1, b ^ h));
}

Error lineTooLong() { return Error("line longer than 64 KiB", std::make_error_code(std::errc::value_too_large)); }

Error tooLarge(std::size_t mostBytes) {
  return Error("normalized words pass " + std::to_string(mostBytes) + " bytes, the most a dictionary holds",
               std::make_error_code(std::errc::file_too_large));
}

Error systemError(std::string_view operation, const std::string& path, int errorNumber) {
  std::error_code code(errorNumber, std::generic_category());
  return Error(std::string(operation) + " " + path + ": " + code.message(), code);
}

// Feeds every complete line of `data` to `entries` and returns the bytes
// consumed; with `atEnd` the rest after the last LF is a last line too.
ErrorOr<std::size_t> addLines(WordSet& entries, std::string_view data, bool atEnd) {
  std::size_t start = 0;
  while (true) {
    const void* found = std::memchr(data.data() + start, '\n', data.size() - start);
    if (found == nullptr) break;
    const auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - data.data());
    if (lf - start > kMaxLineBytes) return lineTooLong();
    std::string_view line = data.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!entries.addLine(line)) return tooLarge(entries.mostBytes());
    start = lf + 1;
  }
  const std::size_t rest = data.size() - start;
  if (rest > kMaxLineBytes) return lineTooLong();
  if (atEnd && rest > 0) {
    std::string_view line = data.substr(start);
    if (line.back() == '\r') line.remove_suffix(1);
    if (!entries.addLine(line)) return tooLarge(entries.mostBytes());
    start = data.size();
  }
  return start;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { ::close(fd_); }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

WordSet::WordSet(std::size_t mostBytes) : mostBytes_(mostBytes), slots_(1024, 0) {}

WordSet::~WordSet() { std::free(arena_); }

void WordSet::reserve(std::size_t bytes) {
  reserveArena(arenaSize_ + bytes);
  // Real word lists average about 10 bytes a line; the table grows past
  // three quarters full in any case.
  std::size_t slots = slots_.size();
  while (3 * slots < 4 * (size() + bytes / 10)) slots *= 2;
  if (slots != slots_.size()) resizeTable(slots);
  members_.reserve(members_.size() + bytes / 10);
}

void WordSet::reserveArena(std::size_t bytes) {
  if (bytes <= arenaCapacity_) return;
  const std::size_t capacity = std::max(bytes, 2 * arenaCapacity_);
  void* grown = std::realloc(arena_, capacity);
  if (grown == nullptr) throw std::bad_alloc();
  arena_ = static_cast<char*>(grown);
  arenaCapacity_ = capacity;
}

bool WordSet::addLine(std::string_view line) {
  reserveArena(arenaSize_ + maxNormalizedBytes(line.size()));
  const std::size_t length = normalizeInto(line, arena_ + arenaSize_);
  if (length < 2) return true;
  if (arenaSize_ + length > mostBytes_) {
    // Only the words that remain once repeats are merged count: the pending
    // ones may repeat earlier ones, and so may this one.
    const std::size_t before = arenaSize_;
    flush();
    std::memmove(arena_ + arenaSize_, arena_ + before, length);
    const std::string_view word(arena_ + arenaSize_, length);
    if (slots_[find(word, hashBytes(word))] != 0) return true;
    if (arenaSize_ + length > mostBytes_) return false;
  }
  const std::uint64_t hash = hashBytes(std::string_view(arena_ + arenaSize_, length));
  __builtin_prefetch(&slots_[static_cast<std::size_t>(hash) & (slots_.size() - 1)]);
  pending_[pendingCount_++] = {hash, static_cast<std::uint32_t>(arenaSize_), static_cast<std::uint32_t>(length)};
  arenaSize_ += length;
  if (pendingCount_ == kBatchSize) flush();
  return true;
}

bool WordSet::flush() {
  // Pending words lie in the arena after the last member, in order; the new
  // ones slide down over the bytes of the dropped ones.
  bool added = false;
  std::size_t end = membersEnd_;
  for (std::size_t k = 0; k < pendingCount_; ++k) {
    const Pending& p = pending_[k];
    const std::size_t slot = find(std::string_view(arena_ + p.start, p.length), p.hash);
    added = slots_[slot] == 0;
    if (!added) continue;
    if (p.start != end) std::memmove(arena_ + end, arena_ + p.start, p.length);
    std::uint64_t prefix = 0;
    std::memcpy(&prefix, arena_ + end, std::min<std::uint32_t>(p.length, 8));
    const auto number = static_cast<std::uint32_t>(members_.size());
    members_.push_back({__builtin_bswap64(prefix), static_cast<std::uint32_t>(end), p.length});
    end += p.length;
    slots_[slot] = (p.hash & 0xFFFFFFFF00000000ull) | (std::uint64_t{number} + 1);
    if (4 * members_.size() > 3 * slots_.size()) resizeTable(2 * slots_.size());
  }
  membersEnd_ = end;
  arenaSize_ = end;
  pendingCount_ = 0;
  return added;
}

std::size_t WordSet::find(std::string_view w, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t high = hash & 0xFFFFFFFF00000000ull;
  std::size_t i = static_cast<std::size_t>(hash) & mask;
  while (true) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return i;
    if ((slot & 0xFFFFFFFF00000000ull) == high && word(static_cast<std::uint32_t>(slot) - 1) == w) {
      return i;
    }
    i = (i + 1) & mask;
  }
}

bool WordSet::contains(std::string_view w) {
  flush();
  return slots_[find(w, hashBytes(w))] != 0;
}

std::size_t WordSet::size() {
  flush();
  return members_.size();
}

void WordSet::resizeTable(std::size_t slots) {
  std::vector<std::uint64_t> old(slots, 0);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint64_t slot : old) {
    if (slot == 0) continue;
    const std::uint64_t hash = hashBytes(word(static_cast<std::uint32_t>(slot) - 1));
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

Dictionary WordSet::takeSorted() {
  flush();
  std::vector<std::uint64_t>().swap(slots_);
  std::vector<Member> keys;
  keys.swap(members_);
  const std::size_t count = keys.size();

  // Radix-sort by the 8-byte prefix, then sort runs of equal prefixes by the
  // remaining bytes.
  constexpr int kDigitBits = 16;
  constexpr int kPasses = (64 + kDigitBits - 1) / kDigitBits;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
  std::vector<std::uint32_t> histogram(kPasses * kBuckets, 0);
  for (const Member& key : keys) {
    for (int pass = 0; pass < kPasses; ++pass) {
      ++histogram[static_cast<std::size_t>(pass) * kBuckets + ((key.prefix >> (pass * kDigitBits)) & (kBuckets - 1))];
    }
  }
  std::vector<Member> scratch(count);
  for (int pass = 0; pass < kPasses; ++pass) {
    std::uint32_t* counts = histogram.data() + static_cast<std::size_t>(pass) * kBuckets;
    if (count == 0 || *std::max_element(counts, counts + kBuckets) == count) continue;  // one bucket: order kept
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      const std::uint32_t c = counts[b];
      counts[b] = sum;
      sum += c;
    }
    for (const Member& key : keys) scratch[counts[(key.prefix >> (pass * kDigitBits)) & (kBuckets - 1)]++] = key;
    keys.swap(scratch);
  }
  std::vector<Member>().swap(scratch);

  const char* arena = arena_;
  auto wordLess = [arena](const Member& a, const Member& b) {
    return std::string_view(arena + a.start, a.length) < std::string_view(arena + b.start, b.length);
  };
  for (std::size_t i = 0; i < count;) {
    std::size_t j = i + 1;
    while (j < count && keys[j].prefix == keys[i].prefix) ++j;
    if (j - i > 1) {
      std::sort(keys.begin() + static_cast<std::ptrdiff_t>(i), keys.begin() + static_cast<std::ptrdiff_t>(j), wordLess);
    }
    i = j;
  }

  Dictionary::Builder builder(count, arenaSize_);
  for (const Member& key : keys) builder.add(std::string_view(arena_ + key.start, key.length));
  std::vector<Member>().swap(keys);
  std::free(arena_);
  arena_ = nullptr;
  arenaSize_ = arenaCapacity_ = membersEnd_ = 0;
  slots_.assign(1024, 0);
  return std::move(builder).finish();
}

ErrorOr<void> loadWordsFromEmbedded(WordSet& entries, const lexavane::FileSet& files) {
  const std::optional<std::string_view> data = files.open("starter_words.txt");
  if (!data) {
    return Error::wrap("open starter dictionary", Error("open starter_words.txt: file does not exist",
                                                        std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  entries.reserve(data->size());
  ErrorOr<std::size_t> read = addLines(entries, *data, true);
  if (!read) return Error::wrap("read starter dictionary", std::move(read).error());
  return {};
}

ErrorOr<void> loadWordsFromFile(WordSet& entries, const std::string& path) {
  if (path.empty()) return {};
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A file where a directory of the path should be means that directory
    // does not exist, just as a missing one does.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Error::wrap("open custom dictionary", systemError("open", path, errno));
  }
  FileDescriptor file(fd);
  if (struct stat info{}; ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // Room for the usual lists up front; anything larger grows as it goes.
    constexpr std::size_t kReserveAtMost = std::size_t{64} << 20;
    entries.reserve(std::min(static_cast<std::size_t>(info.st_size), kReserveAtMost));
  }

  // A fixed buffer that always has room for one whole line of the maximum
  // size plus its LF; complete lines are consumed in place.
  constexpr std::size_t kBufferSize = std::size_t{256} * 1024;
  static_assert(kBufferSize > kMaxLineBytes + 1);
  const auto buffer = std::make_unique<char[]>(kBufferSize);
  std::size_t filled = 0;
  while (true) {
    const ssize_t n = ::read(file.get(), buffer.get() + filled, kBufferSize - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::wrap("read custom dictionary", systemError("read", path, errno));
    }
    filled += static_cast<std::size_t>(n);
    const bool atEnd = n == 0;
    ErrorOr<std::size_t> consumed = addLines(entries, std::string_view(buffer.get(), filled), atEnd);
    if (!consumed) return Error::wrap("read custom dictionary", std::move(consumed).error());
    if (atEnd) return {};
    filled -= *consumed;
    std::memmove(buffer.get(), buffer.get() + *consumed, filled);
  }
}

namespace {

// Files from this size up are read whole and their lines shared among
// threads; up to the second size, so that the whole file in memory stays a
// modest cost. Others, and anything that prevents reading the file whole,
// take the one-thread path, which then also reports any error.
constexpr std::size_t kParallelFrom = std::size_t{1} << 20;
constexpr std::size_t kParallelUpTo = std::size_t{256} << 20;
constexpr unsigned kMostLoadThreads = 8;

// Blocks from this size are mapped on their own; a heap's free top past
// the second size is handed back.
constexpr int kMapOnItsOwnFrom = 32 << 20;
constexpr int kTrimFrom = 128 << 10;

// The whole regular file at `path` of kParallelFrom to kParallelUpTo bytes,
// or nothing.
std::optional<std::string> readWhole(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  FileDescriptor file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size < kParallelFrom || size > kParallelUpTo) return std::nullopt;
  std::string text(size + 1, '\0');  // one byte more shows the end of a file that did not grow
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled == text.size()) return std::nullopt;  // the file grew meanwhile
  text.resize(filled);
  return text;
}

// The words of several sorted, unique dictionaries in one, on `workers`
// threads: the words are cut into ranges at words of the largest part, and
// each range is merged on its own.
ErrorOr<Dictionary> mergeSorted(const std::vector<Dictionary>& parts, unsigned workers, std::size_t mostBytes) {
  const Dictionary* largest = &parts.front();
  for (const Dictionary& part : parts) {
    if (part.size() > largest->size()) largest = &part;
  }
  const std::size_t ranges =
      std::max<std::size_t>(1, std::min<std::size_t>(std::size_t{workers} * 4, largest->size() / 4096));
  // Range r holds the words from bound r - 1 (included) to bound r.
  std::vector<std::string_view> bounds;
  for (std::size_t r = 1; r < ranges; ++r) bounds.push_back((*largest)[r * largest->size() / ranges]);
  std::vector<Dictionary> merged(ranges);
  runTasks(ranges, workers, [&](std::size_t r) {
    struct Cursor {
      std::size_t next;
      std::size_t end;
      const Dictionary* part;
    };
    std::vector<Cursor> cursors;
    std::size_t words = 0;
    std::size_t rangeBytes = 0;
    for (const Dictionary& part : parts) {
      const auto first = r == 0 ? part.begin() : std::lower_bound(part.begin(), part.end(), bounds[r - 1]);
      const auto last = r + 1 == ranges ? part.end() : std::lower_bound(first, part.end(), bounds[r]);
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
    merged[r] = std::move(builder).finish();
  });
  std::size_t total = 0;
  for (const Dictionary& part : merged) total += part.offsets().back();
  if (total > mostBytes) return tooLarge(mostBytes);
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

ErrorOr<Dictionary> loadWordSet(const std::string& customDictionaryPath, std::size_t mostBytes) {
  WordSet entries(mostBytes);
  if (ErrorOr<void> loaded = loadWordsFromEmbedded(entries); !loaded) return loaded.error();
  if (const unsigned workers = std::min(usableCpus(), kMostLoadThreads); workers > 1 && !customDictionaryPath.empty()) {
    if (std::optional<std::string> text = readWhole(customDictionaryPath)) {
      return loadInParallel(entries, *text, workers);
    }
  }
  if (ErrorOr<void> loaded = loadWordsFromFile(entries, customDictionaryPath); !loaded) {
    return loaded.error();
  }
  return entries.takeSorted();
}

ErrorOr<Engine> NewEngine(const std::string& customDictionaryPath) {
#if defined(__GLIBC__)
  // Loading and indexing a large list use tens of megabytes of short-lived
  // buffers, many on helper threads. A thread's heap hands back its free
  // top only past the trim threshold, which glibc raises as large blocks
  // come and go, and malloc_trim leaves it alone: a fixed, low threshold
  // returns that memory as the buffers are freed. Large blocks stay in the
  // heaps (a high mapping threshold), where reusing them is cheap.
  mallopt(M_MMAP_THRESHOLD, kMapOnItsOwnFrom);
  mallopt(M_TRIM_THRESHOLD, kTrimFrom);
#endif
  ErrorOr<Dictionary> dictionary = loadWordSet(customDictionaryPath);
  if (!dictionary) return std::move(dictionary).error();
#if defined(__GLIBC__)
  // Loading a large list frees tens of megabytes of short-lived buffers;
  // hand them back so the process's resident size reflects the dictionary.
  malloc_trim(0);
#endif
  return Engine::buildingIndexBehind(std::move(dictionary).value());
}

}  // namespace lexavane::solver
