// The page template compiler and its escaping.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "web/page.hpp"

namespace lexavane::web {
namespace {

// Renders one parsed template twice, first with a default pageData and then with each field set,
// so the Error, Best and Results sections are seen both skipped and shown.
TEST(PageTemplate, RendersSectionsAndDropsSectionOnlyLines) {
  auto tmpl = PageTemplate::parse(
      "<p>{{Letters}}/{{MinLength}}</p>\n"
      "  {{#Error}}\n"
      "<em>{{Error}}</em>\n"
      "  {{/Error}}\n"
      "{{#Best}}<b>{{Word}} {{Score}} {{Length}}</b>{{/Best}}\n"
      "{{^Best}}none{{/Best}}\n"
      "{{#Results}}\n"
      "<i>{{Word}}={{Score}} {{Letters}}</i>\n"
      "{{/Results}}\n"
      "end\n");
  ASSERT_TRUE(tmpl.ok()) << tmpl.error().message();

  pageData empty;
  std::string page;
  ASSERT_TRUE(tmpl->render(empty, page).ok());
  // MinLength is 3 by default. The indented Error tag lines vanish with their spaces and line
  // ends, but the Best line leaves an empty line, because a line that holds more than a section
  // tag keeps its line end.
  EXPECT_EQ(page, "<p>/3</p>\n\nnone\nend\n");

  pageData full;
  full.Letters = "<x>";
  full.MinLength = 4;
  full.Error = "a & b";
  full.Best = solver::Result{"rate", 22, 4};
  full.Results = {{"tare", 22, 4}, {"te'a", 13, 3}};
  // Emptied so that the comparison below covers the second render alone.
  page.clear();
  ASSERT_TRUE(tmpl->render(full, page).ok());
  // The empty line now comes from the inverted Best section. Inside Results, Letters still gives
  // the page's value, escaped again on each row.
  EXPECT_EQ(page,
            "<p>&lt;x&gt;/4</p>\n"
            "<em>a &amp; b</em>\n"
            "<b>rate 22 4</b>\n"
            "\n"
            "<i>tare=22 &lt;x&gt;</i>\n"
            "<i>te&#39;a=13 &lt;x&gt;</i>\n"
            "end\n");
}

// Plain text is copied whole and everything else escaped, whichever field
// it comes from.
TEST(PageTemplate, EscapesWhatIsNotPlainText) {
  auto tmpl = PageTemplate::parse("{{Letters}}|{{#Best}}{{Word}}{{/Best}}|{{Error}}");
  ASSERT_TRUE(tmpl.ok()) << tmpl.error().message();
  struct Case {
    std::string value;
    std::string escaped;
  };
  // A NUL and a stray 0xFF byte each become U+FFFD, the bytes EF BF BD, while valid UTF-8 and a
  // tab pass unchanged. The NUL row gives its length, 3, since a plain C string would end after
  // "a".
  const Case cases[] = {
      {"triangle", "triangle"},
      {"say \"hi\"", "say &#34;hi&#34;"},
      {std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"\xFFx", "\xEF\xBF\xBDx"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"tab\there", "tab\there"},
  };
  for (const Case& c : cases) {
    pageData data;
    data.Letters = c.value;
    data.Best = solver::Result{c.value, 1, 1};
    data.Error = c.value;
    std::string page;
    ASSERT_TRUE(tmpl->render(data, page).ok());
    EXPECT_EQ(page, c.escaped + "|" + c.escaped + "|" + c.escaped) << c.escaped;
  }
}

TEST(PageTemplate, WritesIntegersInDecimal) {
  auto tmpl = PageTemplate::parse("{{#Best}}{{Score}}{{/Best}}");
  ASSERT_TRUE(tmpl.ok()) << tmpl.error().message();
  // Covers changes in digit count, zeros inside a number, and signs. INT64_MIN has no positive
  // counterpart in 64 bits, so negating it first would overflow.
  const std::int64_t values[] = {0, 7, 10, 99, 100, 909, 999, 1000, 123456, -1, -1000, INT64_MIN};
  for (const std::int64_t value : values) {
    pageData data;
    data.Best = solver::Result{"w", value, 1};
    std::string page;
    ASSERT_TRUE(tmpl->render(data, page).ok());
    EXPECT_EQ(page, std::to_string(value));
  }
}

TEST(PageTemplate, RejectsTemplatesItCannotRenderSafely) {
  struct Case {
    const char* source;
    const char* message;
  };
  const Case cases[] = {
      {"{{Nope}}", "line 1: unknown field \"Nope\""},
      {"a\n{{#Best}}\nb\n", "line 3: section \"Best\" is never closed"},
      {"{{#Best}}{{/Results}}", "line 1: unexpected {{/Results}}"},
      {"{{Word}}", "line 1: \"Word\" outside a Best or Results section"},
      {"{{^Best}}{{Word}}{{/Best}}", "line 1: \"Word\" outside a Best or Results section"},
      {"{{{Letters}}}", "line 1: unescaped insert {{{Letters}}"},
      {"{{&Letters}}", "line 1: unescaped insert {{&Letters}}"},
      {"x\n<p>{{Letters</p>", "line 2: unclosed tag"},
      {"{{Results}}", "line 1: \"Results\" is a section, not a value"},
      {"{{#MinLength}}{{/MinLength}}", "line 1: \"MinLength\" cannot open a section"},
  };
  for (const Case& c : cases) {
    auto tmpl = PageTemplate::parse(c.source);
    ASSERT_FALSE(tmpl.ok()) << c.source;
    EXPECT_EQ(tmpl.error().message(), c.message) << c.source;
  }
}

}  // namespace
}  // namespace lexavane::web
