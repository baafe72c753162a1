/*
 * Cuts a stream into forms inside one buffer, where begin_ to end_ marks the bytes not yet handed
 * out; next scans that span and calls fill when it runs out before a form is complete.
 */
#include "wordlist/form_reader.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace lexavane::wordlist {
namespace {

bool isSeparator(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool FormReader::fill() {
  if (atEnd_) return false;
  // Move what is unread to the front; grow only for a form longer than the
  // whole buffer.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Otherwise a full buffer would ask fread for zero bytes, and the zero it returns would pass for
  // the end of the input.
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, input_);
  end_ += got;
  if (got == 0) atEnd_ = true;
  return got > 0;
}

ErrorOr<std::string_view> FormReader::next() {
  for (;;) {
    while (begin_ < end_ && isSeparator(buffer_[begin_])) ++begin_;
    std::size_t stop = begin_;
    while (stop < end_ && !isSeparator(buffer_[stop])) ++stop;
    // A form that touches end_ may go on in the next read, so it is complete only at a separator
    // or once the input has ended.
    if (stop < end_ || (atEnd_ && stop > begin_)) {
      const std::string_view form(buffer_.data() + begin_, stop - begin_);
      begin_ = stop;
      return form;
    }
    if (!fill()) {
      if (std::ferror(input_) != 0) {
        const int code = errno;
        return Error("read forms: " + std::generic_category().message(code),
                     std::error_code(code, std::generic_category()));
      }
      // Bytes left here are a last form with no separator after it; the next turn returns it, as
      // atEnd_ is now set.
      if (begin_ == end_) return std::string_view();
    }
  }
}

}  // namespace lexavane::wordlist
