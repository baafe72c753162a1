#pragma once

// The search page's template: compiled once at start-up, then rendered for
// every request straight from a pageData, without building any intermediate
// value tree.
//
//   auto tmpl = PageTemplate::parse(source);
//   if (!tmpl) fail(tmpl.error());
//   std::string page;
//   tmpl->render(data, page);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "web/page_data.hpp"

namespace lexavane::web {

// A compiled page template in the Mustache subset the page needs:
//   {{Name}}             the field's value, always HTML-escaped;
//   {{#Name}}..{{/Name}} the body when the field is set (non-empty text,
//                        a present Best), once per entry of Results;
//   {{^Name}}..{{/Name}} the body when it is not;
//   {{! comment }}       nothing.
// A line that holds only a section or comment tag leaves no trace in the
// output. Fields: Letters, MinLength, Error, Best, Results; inside a Best or
// Results section also Word, Score and Length of that result. Unknown names,
// unbalanced sections and unescaped inserts ({{{x}}}, {{&x}}) fail to parse.
class PageTemplate {
 public:
  static ErrorOr<PageTemplate> parse(std::string_view source);

  // Appends the page for `data` to `out`.
  ErrorOr<void> render(const pageData& data, std::string& out) const;

  // The bytes of the template's fixed text, a floor for the page's size.
  std::size_t fixedSize() const { return text_.size(); }

 private:
  enum class Field : std::uint8_t { kLetters, kMinLength, kError, kBest, kResults, kWord, kScore, kLength };
  enum class Kind : std::uint8_t { kText, kValue, kSection, kInvertedSection };
  struct Op {
    Kind kind;
    Field field;
    std::uint32_t offset;  // Text: into text_
    std::uint32_t size;    // Text: byte count; sections: index of the op after the body
  };

  class Parser;

  void renderRange(const pageData& data, const solver::Result* item, std::size_t first, std::size_t last,
                   std::string& out) const;
  void renderValue(Field field, const pageData& data, const solver::Result* item, std::string& out) const;
  void renderSection(std::size_t at, const pageData& data, const solver::Result* item, std::string& out) const;

  std::string text_;
  std::vector<Op> ops_;
};

}  // namespace lexavane::web
