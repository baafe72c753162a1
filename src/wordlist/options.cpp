/*
 * Handles the text around a filter pass: turns the command line into options, words the reason for
 * refusing to fold, and reports the counts afterwards. An empty refusal means that folding may go
 * ahead or was not asked for.
 */
#include "wordlist/options.hpp"

namespace lexavane::wordlist {

ErrorOr<Options> parseOptions(std::span<const std::string_view> args) {
  Options options;
  bool haveLanguage = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--all-forms") {
      options.filter.rules.allForms = true;
    } else if (arg == "--fold-accents") {
      options.filter.foldAccents = true;
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--language" && i + 1 < args.size() && !args[i + 1].empty()) {
      // The value is consumed whatever it looks like, and a later --language replaces an earlier
      // one. When the value is absent or empty the test above fails, and --language itself is
      // reported as an unknown argument.
      options.filter.rules.language = findLanguage(args[++i]);
      haveLanguage = true;
    } else {
      return Error("unknown argument '" + std::string(arg) + "'");
    }
  }
  if (!haveLanguage && !options.help) return Error("--language CODE is required");
  return options;
}

std::string foldingRefusal(const Options& options, AccentFolder& folder) {
  if (!options.filter.foldAccents || options.force) return "";
  const Language& language = options.filter.rules.language;
  // This must come before the letters are compared: an unknown language has an empty ownLetters,
  // which would otherwise read as nothing to merge.
  if (!language.known) {
    return "which letters are tiles of their own in '" + language.name +
           "' is not known here; --force folds every accent";
  }
  const auto merged = foldedOwnLetters(language, folder);
  if (merged.empty()) return "";
  std::string letters;
  for (const auto& [letter, plain] : merged) {
    if (!letters.empty()) letters += ", ";
    letters += letter;
    letters += "→";
    letters += plain;
  }
  return "folding would merge " + letters + ", which are letters of their own in " + language.name +
         "; --force folds them anyway";
}

std::string describeCounts(const Counts& counts, const Options& options) {
  std::string dropped;
  for (const Rule rule : kDroppingRules) {
    const std::uint64_t n = counts.droppedBy(rule);
    if (n == 0) continue;
    if (!dropped.empty()) dropped += ", ";
    dropped += groupDigits(n) + " " + std::string(ruleName(rule));
  }
  std::string report = "kept " + groupDigits(counts.kept) + " of " + groupDigits(counts.formsRead) + " forms read";
  if (counts.repeats > 0) report += " (" + groupDigits(counts.repeats) + " repeated)";
  report += "\ndropped " + (dropped.empty() ? std::string("nothing") : dropped) + "\n";
  if (options.filter.foldAccents) {
    // This is not the number of words that folding changed: with été and ete both kept, the folded
    // ete merges with the one already there and adds nothing.
    report += "folding added " + groupDigits(counts.written - counts.kept) + " forms without accents\n";
  }
  return report;
}

}  // namespace lexavane::wordlist
