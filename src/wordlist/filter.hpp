#pragma once

// The whole pass from a dictionary's forms to a game list: read every form,
// apply the rules, fold when asked, and write the words sorted byte-wise,
// one per line, each once.

#include <array>
#include <cstdint>
#include <cstdio>

#include "support/error.hpp"
#include "wordlist/accent_folder.hpp"
#include "wordlist/progress.hpp"
#include "wordlist/rules.hpp"

namespace lexavane::wordlist {

// Distinct forms a pass holds at most: Polish gives 3.6 million and
// Brazilian Portuguese 10.5 million, while Hungarian's affix rules expand to
// billions, which would take every byte of memory before a word is written.
inline constexpr std::uint64_t kMaxForms = 50'000'000;

struct FilterOptions {
  Rules rules;
  // Write each word as it is and folded, so that racks typed with and
  // without accents both find it.
  bool foldAccents = false;
  // More distinct forms than this fail the pass.
  std::uint64_t maxForms = kMaxForms;
};

// What one pass read, dropped and wrote. Every form read is kept, dropped by
// one rule, or a repeat: formsRead == kept + repeats + the sum of dropped.
struct Counts {
  std::uint64_t formsRead = 0;
  std::uint64_t repeats = 0;                        // forms the source gives more than once
  std::uint64_t kept = 0;                           // distinct forms that passed the rules
  std::uint64_t written = 0;                        // lines written: kept, and their folded forms where new
  std::array<std::uint64_t, kRuleCount> dropped{};  // indexed by Rule

  std::uint64_t droppedBy(Rule rule) const { return dropped.at(static_cast<std::size_t>(rule)); }
};

// Reads forms from `input`, writes the list to `output`. `folder` is used
// when options.foldAccents is set. Fails when reading or writing fails.
ErrorOr<Counts> filterWords(std::FILE* input, std::FILE* output, const FilterOptions& options, AccentFolder& folder,
                            Progress& progress);

}  // namespace lexavane::wordlist
