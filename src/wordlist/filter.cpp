#include "wordlist/filter.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "wordlist/form_reader.hpp"
#include "wordlist/word_set.hpp"

namespace lexavane::wordlist {
namespace {

bool hasApostrophe(std::string_view form) {
  return form.find('\'') != std::string_view::npos || form.find("\u2019") != std::string_view::npos;
}

Error writeError() {
  const int code = errno;
  return Error("write words: " + std::generic_category().message(code), std::error_code(code, std::generic_category()));
}

ErrorOr<void> writeWords(const std::vector<std::string_view>& words, std::FILE* output, Progress& progress) {
  constexpr std::size_t kFlushAt = std::size_t{1} << 20;
  std::string buffer;
  buffer.reserve(kFlushAt + kFlushAt / 2);
  std::uint64_t done = 0;
  for (const std::string_view word : words) {
    buffer.append(word);
    buffer.push_back('\n');
    progress.count(++done);
    if (buffer.size() >= kFlushAt) {
      if (std::fwrite(buffer.data(), 1, buffer.size(), output) != buffer.size()) return writeError();
      buffer.clear();
    }
  }
  if (std::fwrite(buffer.data(), 1, buffer.size(), output) != buffer.size()) return writeError();
  if (std::fflush(output) != 0) return writeError();
  return {};
}

// The forms of a source, each once, those with an apostrophe apart.
struct Forms {
  WordSet plain;   // forms without an apostrophe
  WordSet elided;  // forms with one, whose fate waits for every plain form
};

ErrorOr<void> readForms(std::FILE* input, const FilterOptions& options, Forms& forms, Counts& counts,
                        Progress& progress) {
  const Rules& rules = options.rules;
  const std::string locale = caseLocale(rules.language);
  const KnownForm known = [&forms](std::string_view form) { return forms.plain.contains(form); };
  // English apostrophes have rules of their own; elsewhere most elided forms
  // follow the word they elide onto, which aspell gives first, and go at once.
  const bool elisionsAtOnce = rules.language.elides && (rules.allForms || !rules.language.englishApostrophes);
  progress.stage("reading forms");
  FormReader reader(input);
  for (;;) {
    auto form = reader.next();
    if (!form) return std::move(form).error();
    if (form->empty()) return {};
    progress.count(++counts.formsRead);
    if (!hasApostrophe(*form)) {
      if (!forms.plain.insert(*form)) ++counts.repeats;
    } else if (elisionsAtOnce && isGluedElision(*form, locale, known)) {
      ++counts.dropped.at(static_cast<std::size_t>(Rule::kElision));
    } else if (!forms.elided.insert(*form)) {
      ++counts.repeats;
    }
    if (forms.plain.size() + forms.elided.size() > options.maxForms) {
      return Error("the dictionary expands to more than " + groupDigits(options.maxForms) +
                   " distinct forms, more than a word list can hold");
    }
  }
}

std::vector<std::string_view> applyRules(const Forms& forms, const Rules& rules, Counts& counts, Progress& progress) {
  const KnownForm known = [&forms](std::string_view form) { return forms.plain.contains(form); };
  progress.stage("applying the rules");
  std::vector<std::string_view> words;
  std::uint64_t done = 0;
  for (const WordSet* set : {&forms.plain, &forms.elided}) {
    for (const std::string_view form : *set) {
      progress.count(++done);
      const Rule rule = classifyForm(form, rules, known);
      if (rule == Rule::kKept) {
        words.push_back(form);
      } else {
        ++counts.dropped.at(static_cast<std::size_t>(rule));
      }
    }
  }
  counts.kept = words.size();
  return words;
}

// Adds the folded form of each word that folding changes, kept in `folded`.
// Those that the list holds already merge with them when sorted.
void addFolded(std::vector<std::string_view>& words, AccentFolder& folder, WordSet& folded, Progress& progress) {
  progress.stage("folding accents");
  for (std::size_t i = 0, kept = words.size(); i < kept; ++i) {
    progress.count(i + 1);
    const std::string plainForm = folder.fold(words[i]);
    if (plainForm != words[i]) folded.insert(plainForm);
  }
  words.insert(words.end(), folded.begin(), folded.end());
}

}  // namespace

ErrorOr<Counts> filterWords(std::FILE* input, std::FILE* output, const FilterOptions& options, AccentFolder& folder,
                            Progress& progress) {
  Counts counts;
  Forms forms;
  if (auto read = readForms(input, options, forms, counts, progress); !read) {
    progress.finish();
    return read.error();
  }
  std::vector<std::string_view> words = applyRules(forms, options.rules, counts, progress);
  WordSet folded;
  if (options.foldAccents) addFolded(words, folder, folded, progress);

  progress.stage("sorting " + groupDigits(words.size()) + " words");
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  counts.written = words.size();

  progress.stage("writing");
  auto written = writeWords(words, output, progress);
  progress.finish();
  if (!written) return written.error();
  return counts;
}

}  // namespace lexavane::wordlist
