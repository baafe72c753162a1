#include "solver/load_words.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "solver/engine.hpp"
#include "solver/normalize.hpp"

namespace lexavane::solver {
namespace {

// 64-bit hash of a short byte string, eight bytes at a time.
std::uint64_t hashBytes(std::string_view s) noexcept {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = s.size() * k;
  const char* p = s.data();
  std::size_t n = s.size();
  auto mix = [&](std::uint64_t v) {
    h ^= v;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  };
  while (n >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    mix(v);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    mix(v);
  }
  h ^= h >> 32;
  h *= k;
  h ^= h >> 29;
  return h;
}

Error lineTooLong() {
  return Error("line longer than 64 KiB", std::make_error_code(std::errc::value_too_large));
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
    if (lf - start > maxLineBytes) return lineTooLong();
    std::string_view line = data.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    entries.addLine(line);
    start = lf + 1;
  }
  const std::size_t rest = data.size() - start;
  if (rest > maxLineBytes) return lineTooLong();
  if (atEnd && rest > 0) {
    std::string_view line = data.substr(start);
    if (line.back() == '\r') line.remove_suffix(1);
    entries.addLine(line);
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

WordSet::WordSet() : starts_{0}, slots_(1024, 0) {}

void WordSet::addLine(std::string_view line) {
  const std::size_t before = arena_.size();
  appendNormalized(line, arena_);
  if (arena_.size() - before < 2) {
    arena_.resize(before);
    return;
  }
  commitTail();
}

bool WordSet::insert(std::string_view word) {
  arena_.append(word);
  return commitTail();
}

bool WordSet::commitTail() {
  const std::size_t begin = starts_.back();
  const std::string_view tail = std::string_view(arena_).substr(begin);
  const std::uint64_t hash = hashBytes(tail);
  const std::size_t slot = find(tail, hash);
  if (slots_[slot] != 0) {
    arena_.resize(begin);
    return false;
  }
  if (arena_.size() > std::numeric_limits<std::uint32_t>::max()) {
    // Offsets are 32-bit; a list this large is far outside any real use.
    arena_.resize(begin);
    return false;
  }
  const auto number = static_cast<std::uint32_t>(size());
  starts_.push_back(static_cast<std::uint32_t>(arena_.size()));
  slots_[slot] = (hash & 0xFFFFFFFF00000000ull) | (std::uint64_t{number} + 1);
  if (size() * 2 > slots_.size()) grow();
  return true;
}

std::size_t WordSet::find(std::string_view w, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t high = hash & 0xFFFFFFFF00000000ull;
  std::size_t i = static_cast<std::size_t>(hash) & mask;
  while (true) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return i;
    if ((slot & 0xFFFFFFFF00000000ull) == high &&
        word(static_cast<std::uint32_t>(slot) - 1) == w) {
      return i;
    }
    i = (i + 1) & mask;
  }
}

bool WordSet::contains(std::string_view w) const { return slots_[find(w, hashBytes(w))] != 0; }

void WordSet::grow() {
  std::vector<std::uint64_t> old(slots_.size() * 2, 0);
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
  std::vector<std::uint64_t>().swap(slots_);
  std::vector<std::string_view> words;
  words.reserve(size());
  for (std::uint32_t n = 0; n < size(); ++n) words.push_back(word(n));
  std::sort(words.begin(), words.end());
  Dictionary dictionary = Dictionary::fromSorted(words);
  std::vector<std::string_view>().swap(words);
  std::string().swap(arena_);
  starts_.assign(1, 0);
  starts_.shrink_to_fit();
  slots_.assign(1024, 0);
  return dictionary;
}

ErrorOr<void> loadWordsFromEmbedded(WordSet& entries, const lexavane::FileSet& files) {
  const std::optional<std::string_view> data = files.open("starter_words.txt");
  if (!data) {
    return Error::wrap("open starter dictionary",
                       Error("open starter_words.txt: file does not exist",
                             std::make_error_code(std::errc::no_such_file_or_directory)));
  }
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
    if (errno == ENOENT) return {};
    return Error::wrap("open custom dictionary", systemError("open", path, errno));
  }
  FileDescriptor file(fd);

  // A fixed buffer that always has room for one whole line of the maximum
  // size plus its LF; complete lines are consumed in place.
  constexpr std::size_t bufferSize = 256 * 1024;
  static_assert(bufferSize > maxLineBytes + 1);
  const auto buffer = std::make_unique<char[]>(bufferSize);
  std::size_t filled = 0;
  while (true) {
    const ssize_t n = ::read(file.get(), buffer.get() + filled, bufferSize - filled);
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

ErrorOr<Dictionary> loadWordSet(const std::string& customDictionaryPath) {
  WordSet entries;
  if (ErrorOr<void> loaded = loadWordsFromEmbedded(entries); !loaded) return loaded.error();
  if (ErrorOr<void> loaded = loadWordsFromFile(entries, customDictionaryPath); !loaded) {
    return loaded.error();
  }
  return entries.takeSorted();
}

ErrorOr<Engine> NewEngine(const std::string& customDictionaryPath) {
  ErrorOr<Dictionary> dictionary = loadWordSet(customDictionaryPath);
  if (!dictionary) return std::move(dictionary).error();
  Engine engine{std::move(dictionary).value()};
#if defined(__GLIBC__)
  // Loading a large list frees tens of megabytes of short-lived buffers;
  // hand them back so the process's resident size reflects the dictionary.
  malloc_trim(0);
#endif
  return engine;
}

}  // namespace lexavane::solver
