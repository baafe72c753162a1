/*
 * Checks how command-line flags become Options and when accent folding is refused. Arguments go
 * through parseOptions; the refusal tests then hand the result and a fresh AccentFolder to
 * foldingRefusal, whose empty string means that folding may go ahead.
 */
#include "wordlist/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lexavane::wordlist {
namespace {

ErrorOr<Options> parse(std::vector<std::string_view> args) { return parseOptions(args); }

TEST(ParseOptions, ReadsTheFlags) {
  auto options = parse({"--language", "pt_BR", "--all-forms", "--fold-accents", "--force"});
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_EQ(options->filter.rules.language.name, "Portuguese");
  EXPECT_TRUE(options->filter.rules.allForms);
  EXPECT_TRUE(options->filter.foldAccents);
  EXPECT_TRUE(options->force);
  // Empty arguments, a flag without its value, and --fold, a mere prefix of --fold-accents, must
  // fail to parse.
  EXPECT_FALSE(parse({}));
  EXPECT_FALSE(parse({"--language"}));
  EXPECT_FALSE(parse({"--language", "fr", "--fold"}));
}

// Dereferences both results unchecked, so args must be ones that parse.
std::string refusal(const std::vector<std::string_view>& args) {
  auto folder = AccentFolder::create();
  return foldingRefusal(*parseOptions(args), *folder);
}

TEST(FoldingRefusal, NamesTheTilesFoldingWouldMerge) {
  EXPECT_EQ(refusal({"--language", "pl", "--fold-accents"}),
            "folding would merge ą→a, ć→c, ę→e, ł→l, ń→n, ó→o, ś→s, ź→z, ż→z, which are letters of their own in "
            "Polish; --force folds them anyway");
  EXPECT_NE(refusal({"--language", "es", "--fold-accents"}).find("ñ→n"), std::string::npos);
  // The unknown code xx gets through parsing and is refused only at this later step.
  EXPECT_NE(refusal({"--language", "xx", "--fold-accents"}).find("is not known"), std::string::npos);
}

TEST(FoldingRefusal, NoneWithForceWithoutFoldingOrWhereTilesArePlain) {
  EXPECT_EQ(refusal({"--language", "pl", "--fold-accents", "--force"}), "");
  EXPECT_EQ(refusal({"--language", "fr", "--fold-accents"}), "");
  EXPECT_EQ(refusal({"--language", "pl"}), "");
}

}  // namespace
}  // namespace lexavane::wordlist
