#include "solver/load_words.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "solver/parallel_load.hpp"
#include "solver/word_file.hpp"

namespace lexavane::solver {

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

ErrorOr<void> loadWordsFromFile(WordSet& entries, const std::string& path, std::size_t bufferBytes) {
  if (path.empty()) return {};
  ErrorOr<WordFile> file = WordFile::open(path);
  if (!file) {
    // A file where a directory of the path should be means that directory
    // does not exist, just as a missing one does.
    const Error& error = file.error();
    if (error.is(std::errc::no_such_file_or_directory) || error.is(std::errc::not_a_directory)) return {};
    return Error::wrap("open custom dictionary", std::move(file).error());
  }
  if (const std::optional<std::size_t> size = file->regularSize()) {
    // Room for the usual lists up front; anything larger grows as it goes.
    constexpr std::size_t kReserveAtMost = std::size_t{64} << 20;
    entries.reserve(std::min(*size, kReserveAtMost));
  }

  // A fixed buffer that always has room for one whole line of the maximum
  // size plus its LF; complete lines are consumed in place.
  const std::size_t bufferSize = std::max(bufferBytes, kLeastReadBufferBytes);
  const auto buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
  std::size_t filled = 0;
  while (true) {
    ErrorOr<std::size_t> n = file->read(buffer.get() + filled, bufferSize - filled);
    if (!n) return Error::wrap("read custom dictionary", std::move(n).error());
    filled += *n;
    const bool atEnd = *n == 0;
    ErrorOr<std::size_t> consumed = addLines(entries, std::string_view(buffer.get(), filled), atEnd);
    if (!consumed) return Error::wrap("read custom dictionary", std::move(consumed).error());
    if (atEnd) return {};
    filled -= *consumed;
    std::memmove(buffer.get(), buffer.get() + *consumed, filled);
  }
}

ErrorOr<Dictionary> loadWordSet(const std::string& customDictionaryPath, std::size_t mostBytes) {
  WordSet entries(mostBytes);
  if (ErrorOr<void> loaded = loadWordsFromEmbedded(entries); !loaded) return loaded.error();
  if (std::optional<ErrorOr<Dictionary>> shared = loadFileInParallel(entries, customDictionaryPath)) {
    return std::move(*shared);
  }
  if (ErrorOr<void> loaded = loadWordsFromFile(entries, customDictionaryPath); !loaded) {
    return loaded.error();
  }
  return entries.takeSorted();
}

}  // namespace lexavane::solver
