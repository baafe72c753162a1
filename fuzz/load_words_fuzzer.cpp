// The word loaders on arbitrary file contents: the built-in list's reader
// (the whole text in memory), the custom file's reader (a fixed buffer
// refilled from a descriptor) and the chunked loader of large files (cut at
// line ends, read on several threads, merged) must all build the dictionary
// that splitting, normalizing, merging and sorting by hand gives, and fail
// on the same over-long lines. A search over the result must return only
// words that the letters can build, in rank order.
//
// An input that starts with the byte 0xFF is a short pattern to repeat: the
// second byte sets the count, so that files past the reader's buffer size,
// whose lines straddle refills, and lines past the length limit are reached
// from small inputs. The file reader gets its smallest buffer, so that such
// inputs stay short: most of an input's time goes into normalizing it, once
// per reader.

#include <sys/mman.h>
#include <unistd.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_check.hpp"
#include "solver/engine.hpp"
#include "solver/load_words.hpp"
#include "solver/normalize.hpp"
#include "solver/parallel_load.hpp"
#include "support/file_set.hpp"

namespace {

using namespace lexavane;
using namespace lexavane::solver;

struct Expected {
  bool lineTooLong = false;
  std::set<std::string> words;
};

Expected expectedLoad(std::string_view text) {
  Expected expected;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    // The limit counts a CR but not the LF.
    if (line.size() > kMaxLineBytes) expected.lineTooLong = true;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string word = normalizeWord(line);
    if (word.size() >= 2) expected.words.insert(std::move(word));
  }
  return expected;
}

void checkMatches(const Dictionary& dictionary, const std::set<std::string>& words, std::string_view letters) {
  for (std::size_t i = 0; i < dictionary.size(); ++i) {
    // The search skips words by mask; a wrong mask hides or invents matches.
    const std::string word = dictionary[i];
    std::uint32_t mask = 0;
    for (char c : word) {
      if (c >= 'a' && c <= 'z') {
        mask |= std::uint32_t{1} << (c - 'a');
      } else {
        mask |= Dictionary::kOtherLettersBit;
      }
    }
    // and which of the repeated letters it holds twice or more.
    for (std::size_t k = 0; k < Dictionary::kRepeatedLetters.size(); ++k) {
      if (std::count(word.begin(), word.end(), Dictionary::kRepeatedLetters[k]) >= 2) {
        mask |= std::uint32_t{1} << (Dictionary::kRepeatedShift + static_cast<int>(k));
      }
    }
    FUZZ_CHECK(dictionary.mask(i) == mask);
  }

  const Engine engine{dictionary};
  const std::string rack = normalizeWord(letters);
  auto matches = engine.FindMatches(letters, 2, 20);
  if (rack.size() < 2) {
    FUZZ_CHECK(!matches.ok());
    return;
  }
  FUZZ_CHECK(matches.ok());
  FUZZ_CHECK(matches->size() <= 20);

  auto codePoints = [](std::string_view text) {
    std::map<UChar32, int> counts;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      ++counts[c];
    }
    return counts;
  };
  const std::map<UChar32, int> available = codePoints(rack);
  auto buildable = [&](std::string_view word) {
    for (const auto& [c, n] : codePoints(word)) {
      auto it = available.find(c);
      if (it == available.end() || it->second < n) return false;
    }
    return true;
  };

  std::size_t buildableCount = 0;
  for (const std::string& word : words) buildableCount += buildable(word) ? 1 : 0;
  FUZZ_CHECK(matches->size() == std::min<std::size_t>(buildableCount, 20));

  const Result* previous = nullptr;
  for (const Result& result : *matches) {
    FUZZ_CHECK(words.count(result.Word) == 1);
    FUZZ_CHECK(buildable(result.Word));
    FUZZ_CHECK(result.Length == static_cast<std::int64_t>(result.Word.size()));
    FUZZ_CHECK(result.Length >= 2);
    if (previous != nullptr) {
      const bool ordered = previous->Score != result.Score     ? previous->Score > result.Score
                           : previous->Length != result.Length ? previous->Length > result.Length
                                                               : previous->Word < result.Word;
      FUZZ_CHECK(ordered);
    }
    previous = &result;
  }
}

void checkLoaded(const ErrorOr<void>& loaded, WordSet& entries, const Expected& expected) {
  if (expected.lineTooLong) {
    FUZZ_CHECK(!loaded.ok());
    FUZZ_CHECK(loaded.error().is(std::errc::value_too_large));
    return;
  }
  FUZZ_CHECK(loaded.ok());
  FUZZ_CHECK(entries.size() == expected.words.size());
  for (const std::string& word : expected.words) FUZZ_CHECK(entries.contains(word));
}

// The custom file's reader needs a path; an anonymous in-memory file gives
// one without touching the disk.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view contents) : fd_(::memfd_create("words", MFD_CLOEXEC)) {
    FUZZ_CHECK(fd_ >= 0);
    while (!contents.empty()) {
      const ssize_t n = ::write(fd_, contents.data(), contents.size());
      FUZZ_CHECK(n > 0);
      contents.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }

  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string repeated;
  if (size >= 2 && data[0] == 0xFF) {
    input.remove_prefix(2);
    // Just past the reader's buffer and the line limit at most, to keep
    // inputs quick.
    constexpr std::size_t kMostRepeated = kLeastReadBufferBytes + (4 << 10);
    const std::size_t count = std::min<std::size_t>(16 * std::size_t{data[1]} + 1, kMostRepeated / (input.size() + 1));
    repeated.reserve(count * input.size());
    for (std::size_t i = 0; i < count; ++i) repeated += input;
    input = repeated;
  }
  const Expected expected = expectedLoad(input);

  WordSet fromMemory;
  const FileSet::Entry entries[] = {{"starter_words.txt", input}};
  checkLoaded(loadWordsFromEmbedded(fromMemory, FileSet(entries)), fromMemory, expected);

  WordSet fromFile;
  const MemoryFile file(input);
  checkLoaded(loadWordsFromFile(fromFile, file.path(), kLeastReadBufferBytes), fromFile, expected);

  // Any file is cut into chunks here. On an over-long line the chunked
  // loader leaves the file to the one-thread reader, which reports it.
  WordSet none;
  std::optional<ErrorOr<Dictionary>> chunked = loadFileInParallel(none, file.path(), 1);
  if (expected.lineTooLong || input.empty()) {
    FUZZ_CHECK(!chunked.has_value());
    return 0;
  }
  FUZZ_CHECK(chunked.has_value() && chunked->ok());
  FUZZ_CHECK((*chunked)->size() == expected.words.size());
  std::size_t at = 0;
  for (const std::string& word : expected.words) FUZZ_CHECK((**chunked)[at++] == word);

  // Both sets hold the expected words; sorting is checked on one of them.
  const Dictionary dictionary = fromFile.takeSorted();
  FUZZ_CHECK(dictionary.size() == expected.words.size());
  std::size_t i = 0;
  for (const std::string& word : expected.words) FUZZ_CHECK(dictionary[i++] == word);

  // The first line doubles as the rack of letters.
  checkMatches(dictionary, expected.words, input.substr(0, input.find('\n')));
  return 0;
}
