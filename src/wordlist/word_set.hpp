#pragma once

// A set of distinct words, their bytes kept in large blocks of their own:
// a dictionary's millions of short forms cost their letters and one slot
// each, not an allocation each.

#include <boost/unordered/unordered_flat_set.hpp>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace lexavane::wordlist {

class WordSet {
 public:
  // Adds `word`; false when the set held it already.
  bool insert(std::string_view word);
  bool contains(std::string_view word) const { return words_.contains(word); }
  std::size_t size() const { return words_.size(); }

  // The words in no particular order; each view lives as long as the set.
  auto begin() const { return words_.begin(); }
  auto end() const { return words_.end(); }

 private:
  std::string_view keep(std::string_view word);

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  boost::unordered_flat_set<std::string_view> words_;
};

}  // namespace lexavane::wordlist
