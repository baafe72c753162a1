#include "wordlist/filter.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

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
  WordSet joined;  // forms whose apostrophe belongs to the word (aujourd'hui)
  // Portuguese: what comes before -lo, -la, -los, -las (votá of votá-lo),
  // and before the other pronouns (dá of dá-lhe).
  WordSet beforeLo;
  WordSet beforeOthers;
};

// Notes the part of a Portuguese `form` before its first hyphen, if the
// pronoun after it changes the verb (-lo) or not (-lhe); -nos and -vos may
// do either (federamo-nos of federamos).
void noteStem(std::string_view form, Forms& forms) {
  const std::size_t hyphen = form.find('-');
  if (hyphen == std::string_view::npos || hyphen == 0) return;
  std::string_view pronoun = form.substr(hyphen + 1);
  pronoun = pronoun.substr(0, pronoun.find('-'));
  if (pronoun == "lo" || pronoun == "la" || pronoun == "los" || pronoun == "las") {
    forms.beforeLo.insert(form.substr(0, hyphen));
  } else if (pronoun != "nos" && pronoun != "vos") {
    forms.beforeOthers.insert(form.substr(0, hyphen));
  }
}

// A word elides before many words (French l', lorsqu', Italian all'); one
// that comes before only one or two is part of a word of its own: French
// aujourd'hui beside the old word hui, prud'homme and prud'hommes.
constexpr std::size_t kElidingTails = 3;

// The glued elisions of a source, grouped by the word that elides. Forms
// wait until their word is seen before kElidingTails words, and then go.
class GluedElisions {
 public:
  void add(std::string_view form, Counts& counts) {
    Head& head = heads_[std::string(splitElision(form).head)];
    if (head.eliding) {
      drop(counts, 1);
      return;
    }
    if (std::find(head.forms.begin(), head.forms.end(), form) != head.forms.end()) {
      ++counts.repeats;
      return;
    }
    head.forms.emplace_back(form);
    std::vector<std::string_view> tails;
    for (const std::string& f : head.forms) tails.push_back(splitElision(f).tail);
    std::sort(tails.begin(), tails.end());
    if (static_cast<std::size_t>(std::unique(tails.begin(), tails.end()) - tails.begin()) < kElidingTails) return;
    head.eliding = true;
    drop(counts, head.forms.size());
    std::vector<std::string>().swap(head.forms);
  }

  // Whether `word` elides before kElidingTails words or more.
  bool elides(std::string_view word) const {
    const auto found = heads_.find(std::string(word));
    return found != heads_.end() && found->second.eliding;
  }

  // The forms whose word never elided: those that begin with it join the
  // words; an elision glued before one (d'aujourd'hui) still goes.
  void finish(WordSet& joined, Counts& counts) {
    for (auto& [word, head] : heads_) {
      for (const std::string& form : head.forms) {
        if (splitElision(form).before.empty()) {
          joined.insert(form);
        } else {
          drop(counts, 1);
        }
      }
    }
    heads_.clear();
  }

 private:
  struct Head {
    std::vector<std::string> forms;  // while fewer than kElidingTails words follow it
    bool eliding = false;
  };

  static void drop(Counts& counts, std::uint64_t n) {
    counts.dropped.at(static_cast<std::size_t>(Rule::kElision)) += n;
  }

  boost::unordered_flat_map<std::string, Head> heads_;
};

// Once every plain form is known: the elided forms read before the word
// they elide onto, then those of a word that elides whose word after it the
// dictionary lacks on its own (French s'agglomèrèrent, an old spelling that
// it only gives reflexive), and last the words that never elided.
void settleElisions(Forms& forms, GluedElisions& glued, const std::string& locale, Counts& counts) {
  const KnownForm known = [&forms](std::string_view form) { return forms.plain.contains(form); };
  for (const std::string_view form : forms.elided) {
    if (isGluedElision(form, locale, known)) glued.add(form, counts);
  }
  WordSet rest;
  for (const std::string_view form : forms.elided) {
    if (isGluedElision(form, locale, known)) continue;
    if (glued.elides(splitElision(form).head)) {
      ++counts.dropped.at(static_cast<std::size_t>(Rule::kElision));
    } else {
      rest.insert(form);
    }
  }
  forms.elided = std::move(rest);
  glued.finish(forms.joined, counts);
}

ErrorOr<void> readForms(std::FILE* input, const FilterOptions& options, Forms& forms, Counts& counts,
                        Progress& progress) {
  const Rules& rules = options.rules;
  const std::string locale = caseLocale(rules.language);
  const KnownForm known = [&forms](std::string_view form) { return forms.plain.contains(form); };
  // English apostrophes have rules of their own; elsewhere most elided forms
  // follow the word they elide onto, which aspell gives first, and go at once.
  const bool elisionsAtOnce = rules.language.elides && (rules.allForms || !rules.language.englishApostrophes);
  GluedElisions glued;
  progress.stage("reading forms");
  FormReader reader(input);
  for (;;) {
    auto form = reader.next();
    if (!form) return std::move(form).error();
    if (form->empty()) break;
    progress.count(++counts.formsRead);
    if (!hasApostrophe(*form)) {
      if (!forms.plain.insert(*form)) {
        ++counts.repeats;
      } else if (rules.language.stemsBeforeLo) {
        noteStem(*form, forms);
      }
    } else if (elisionsAtOnce && isGluedElision(*form, locale, known)) {
      glued.add(*form, counts);
    } else if (!forms.elided.insert(*form)) {
      ++counts.repeats;
    }
    if (forms.plain.size() + forms.elided.size() > options.maxForms) {
      return Error("the dictionary expands to more than " + groupDigits(options.maxForms) +
                   " distinct forms, more than a word list can hold");
    }
  }
  if (elisionsAtOnce) settleElisions(forms, glued, locale, counts);
  return {};
}

std::vector<std::string_view> applyRules(const Forms& forms, const Rules& rules, Counts& counts, Progress& progress) {
  const KnownForm known = [&forms](std::string_view form) { return forms.plain.contains(form); };
  progress.stage("applying the rules");
  std::vector<std::string_view> words;
  // The apostrophe of a joined form is part of its word.
  Rules joinedRules = rules;
  joinedRules.language.elides = false;
  std::uint64_t done = 0;
  for (const WordSet* set : {&forms.plain, &forms.elided, &forms.joined}) {
    for (const std::string_view form : *set) {
      progress.count(++done);
      Rule rule = classifyForm(form, set == &forms.joined ? joinedRules : rules, known);
      if (rule == Rule::kKept && !rules.allForms && forms.beforeLo.contains(form) &&
          !forms.beforeOthers.contains(form)) {
        rule = Rule::kPronounStem;
      }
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
