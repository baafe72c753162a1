/*
 * Runs appendEscaped() over a table of markup, valid UTF-8 and broken UTF-8, and compares the
 * whole output string.
 */
#include "support/html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace lexavane {
namespace {

// The opening bracket is there before the call, so a function that overwrote its output instead of
// appending would fail.
std::string escaped(std::string_view text) {
  std::string out = "[";
  appendEscaped(out, text);
  return out + "]";
}

TEST(AppendEscaped, EscapesMarkupAndRepairsBrokenUtf8) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // E2 82 begins a valid sequence and yields one mark, whereas C0 can begin none, so C0 AF yields
  // two.
  const Case cases[] = {
      {"plain text", "[plain text]"},
      {"<a href=\"x\">Tom & Jerry's</a>", "[&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;]"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "[caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80]"},
      {std::string_view("a\0b", 3),
       "[a\xEF\xBF\xBD"
       "b]"},
      // One U+FFFD per maximal ill-formed subsequence, as browsers decode.
      {"\xE2\x82", "[\xEF\xBF\xBD]"},
      {"\xE2\x82x", "[\xEF\xBF\xBDx]"},
      {"\xC0\xAF", "[\xEF\xBF\xBD\xEF\xBF\xBD]"},
      {"\xED\xA0\x80", "[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]"},
      {"\xF4\x90\x80\x80", "[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]"},
      {"\xFF<", "[\xEF\xBF\xBD&lt;]"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace lexavane
