#include "wordlist/filter.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <numeric>
#include <string>

namespace lexavane::wordlist {
namespace {

struct Filtered {
  Counts counts;
  std::string output;
};

// Runs the filter over `input` as the tool would, writing to memory.
Filtered filter(const std::string& input, const FilterOptions& options) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(
      fmemopen(const_cast<char*>(input.data()), input.size(), "r"),  // NOLINT(cppcoreguidelines-pro-type-const-cast)
      std::fclose);
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  auto folder = AccentFolder::create();
  Progress quiet(false, stderr);
  auto counts = filterWords(in.get(), out, options, *folder, quiet);
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);  // NOLINT(cppcoreguidelines-no-malloc)
  EXPECT_TRUE(counts) << counts.error().message();
  return {counts ? *counts : Counts{}, text};
}

FilterOptions french(bool fold = false) { return {{findLanguage("fr"), false}, fold}; }

TEST(FilterWords, WritesTheKeptWordsSortedOnceEach) {
  // l' elides onto three words, two of them given later, so it elides onto
  // l'ermite too, whose word is not given on its own; aujourd' comes only
  // before hui, so aujourd'hui is a word, and d'aujourd'hui an elision onto
  // it. "homme" repeats.
  const Filtered run = filter(
      "l'homme l'arbre l'ermite\nhomme hommes Paris arbre l'hommes\r\nhomme\tSNCF chef-d'oeuvre hui aujourd'hui "
      "d'aujourd'hui",
      french());
  EXPECT_EQ(run.output, "arbre\naujourd'hui\nhomme\nhommes\nhui\n");
  const Counts& c = run.counts;
  EXPECT_EQ(c.formsRead, 14u);
  EXPECT_EQ(c.kept, 5u);
  EXPECT_EQ(c.repeats, 1u);
  EXPECT_EQ(c.droppedBy(Rule::kElision), 5u);
  EXPECT_EQ(c.droppedBy(Rule::kCapitalized), 1u);
  EXPECT_EQ(c.droppedBy(Rule::kAbbreviation), 1u);
  EXPECT_EQ(c.droppedBy(Rule::kHyphenated), 1u);
  EXPECT_EQ(c.formsRead, c.kept + c.repeats + std::accumulate(c.dropped.begin(), c.dropped.end(), std::uint64_t{0}));
}

TEST(FilterWords, FoldingWritesEachWordBothWays) {
  const Filtered run = filter("élève eleve château", french(true));
  // "eleve" was in the source already and is written once.
  EXPECT_EQ(run.output, "chateau\nchâteau\neleve\nélève\n");
  EXPECT_EQ(run.counts.kept, 3u);
  EXPECT_EQ(run.counts.written, 4u);
}

TEST(FilterWords, AllFormsKeepsAllButGluedElisions) {
  const Filtered run =
      filter("Paris SNCF l'homme l'arbre l'air homme arbre air arc-en-ciel", {{findLanguage("fr"), true}, false});
  EXPECT_EQ(run.output, "Paris\nSNCF\nair\narbre\narc-en-ciel\nhomme\n");
}

TEST(FilterWords, PortugueseStemsBeforeLoAreNoWords) {
  // votá is only ever votá-lo; dá also comes before -lhe, a word of its own.
  const std::string input = "votar votá votá-lo votará dá dá-lo dá-lhe";
  const Filtered run = filter(input, {{findLanguage("pt-br"), false}, false});
  EXPECT_EQ(run.output, "dá\nvotar\nvotará\n");
  EXPECT_EQ(run.counts.droppedBy(Rule::kPronounStem), 1u);
  // Elsewhere, and with every form kept, votá stays.
  EXPECT_NE(filter(input, {{findLanguage("es"), false}, false}).output.find("votá\n"), std::string::npos);
  EXPECT_NE(filter(input, {{findLanguage("pt-br"), true}, false}).output.find("votá\n"), std::string::npos);
}

TEST(FilterWords, MoreFormsThanItHoldsIsAnError) {
  // Repeats take no room: three distinct forms fit.
  FilterOptions options = french();
  options.maxForms = 3;
  EXPECT_EQ(filter("homme homme hommes Paris", options).output, "homme\nhommes\n");

  std::string input = "homme hommes Paris SNCF";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(fmemopen(input.data(), input.size(), "r"), std::fclose);
  auto folder = AccentFolder::create();
  Progress quiet(false, stderr);
  auto counts = filterWords(in.get(), stdout, options, *folder, quiet);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().message(),
            "the dictionary expands to more than 3 distinct forms, more than a word list can hold");
}

TEST(FilterWords, WriteFailureIsAnError) {
  std::string input = "homme";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(fmemopen(input.data(), input.size(), "r"), std::fclose);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> full(std::fopen("/dev/full", "w"), std::fclose);
  ASSERT_NE(full, nullptr);
  auto folder = AccentFolder::create();
  Progress quiet(false, stderr);
  auto counts = filterWords(in.get(), full.get(), french(), *folder, quiet);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().message().rfind("write words: ", 0), 0u) << counts.error().message();
}

}  // namespace
}  // namespace lexavane::wordlist
