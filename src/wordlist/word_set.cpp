/*
 * Copies each new word to the end of the newest block and stores a view of that copy, so the set
 * doesn't depend on the caller's bytes.
 */
#include "wordlist/word_set.hpp"

#include <algorithm>
#include <cstring>

namespace lexavane::wordlist {
namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

}  // namespace

std::string_view WordSet::keep(std::string_view word) {
  // The old block's unused tail is given up; a word above 1 MiB gets a block of its own size.
  if (capacity_ - used_ < word.size()) {
    capacity_ = std::max(kBlockBytes, word.size());
    blocks_.push_back(std::make_unique<char[]>(capacity_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  if (!word.empty()) std::memcpy(at, word.data(), word.size());
  used_ += word.size();
  return {at, word.size()};
}

bool WordSet::insert(std::string_view word) {
  if (words_.contains(word)) return false;
  words_.insert(keep(word));
  return true;
}

}  // namespace lexavane::wordlist
