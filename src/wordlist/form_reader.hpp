#pragma once

// Reads the forms of a word source: aspell's expansion (a root and its forms
// on one line, separated by spaces) or a word file (one per line). Any run
// of blanks and line ends separates two forms.

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace lexavane::wordlist {

class FormReader {
 public:
  explicit FormReader(std::FILE* input) : input_(input) {}

  // The next form, or an empty view at the end of the input. The view lives
  // until the next call. Fails when reading fails.
  ErrorOr<std::string_view> next();

 private:
  // Reads more input behind what is still unread; false at the end.
  bool fill();

  std::FILE* input_;
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

  std::vector<char> buffer_ = std::vector<char>(kBufferBytes);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool atEnd_ = false;
};

}  // namespace lexavane::wordlist
