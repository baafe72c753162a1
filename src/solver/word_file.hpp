#pragma once

// Reading a word file from disk: POSIX open and read, each tried again when
// a signal interrupts it, and the descriptor closed on every path.

#include <cstddef>
#include <optional>
#include <string>

#include "support/error.hpp"

namespace lexavane::solver {

// A file open for reading.
class WordFile {
 public:
  // Opens `path` read-only. Error: "open <path>: <reason>", carrying the
  // system error code (a missing file gives no_such_file_or_directory, a
  // file where a directory of the path should be not_a_directory).
  static ErrorOr<WordFile> open(const std::string& path);

  WordFile(WordFile&& other) noexcept;
  WordFile& operator=(WordFile&&) = delete;
  WordFile(const WordFile&) = delete;
  WordFile& operator=(const WordFile&) = delete;
  ~WordFile();

  // The size of a regular file; nothing for anything else (a pipe, a
  // device) or when it cannot be told.
  std::optional<std::size_t> regularSize() const noexcept;

  // Reads up to `size` bytes into `into`; 0 at the end of the file.
  // Error: "read <path>: <reason>", carrying the system error code.
  ErrorOr<std::size_t> read(char* into, std::size_t size);

  // Reads up to `size` bytes from byte `offset` of the file into `into`,
  // without moving the file position; 0 at the end of the file.
  // Error: "read <path>: <reason>", carrying the system error code.
  ErrorOr<std::size_t> readAt(char* into, std::size_t size, std::size_t offset);

 private:
  WordFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
};

}  // namespace lexavane::solver
