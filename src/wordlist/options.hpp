#pragma once

// The command line of lexavane-wordfilter.

#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "wordlist/filter.hpp"

namespace lexavane::wordlist {

struct Options {
  FilterOptions filter;
  bool force = false;  // fold even letters that are tiles of their own
  bool check = false;  // check the options and exit, reading nothing
  bool help = false;
};

inline constexpr std::string_view kUsage =
    "usage: lexavane-wordfilter --language CODE [--all-forms] [--fold-accents [--force]] [--check]\n"
    "\n"
    "Reads a dictionary's forms on standard input (aspell's expansion, or a word\n"
    "file) and writes the words a player may lay down, sorted, one per line.\n"
    "  --language CODE  the dictionary's language: en, fr, pl, pt-br, de-1901\n"
    "  --all-forms      keep proper nouns, abbreviations, possessives, compounds\n"
    "  --fold-accents   write each word also without its accents\n"
    "  --force          fold letters that are tiles of their own as well\n"
    "  --check          check the options and exit\n";

// The options in `args` (without the program name).
ErrorOr<Options> parseOptions(std::span<const std::string_view> args);

// Why folding is refused for these options: the language's own letters that
// it would merge ("ą→a, ł→l ..."), or that the language is not known; empty
// when folding may go ahead.
std::string foldingRefusal(const Options& options, AccentFolder& folder);

// The report of a finished pass, a few lines for standard error.
std::string describeCounts(const Counts& counts, const Options& options);

}  // namespace lexavane::wordlist
