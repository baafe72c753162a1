/*
 * Checks how entity tags are compared and how a request's conditional headers are decided with
 * them. Both tests walk a table of cases: the first hands header text and a tag straight to
 * entityTagsMatch(), the second builds a whole request per row and asks for both the
 * precondition's outcome and whether a range may still be served. Failures don't stop the loop, so
 * one run reports every row that is wrong.
 */
#include "http/conditional.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lexavane::http {
namespace {

TEST(EntityTagsMatch, ComparesListsStronglyOrWeakly) {
  struct Case {
    std::string_view field;
    std::string_view etag;
    bool strong;
    bool weak;
  };
  // Each row expects a result for both comparisons. W/"v1" against "v1" shows the difference:
  // false when strong, true when weak. An asterisk matches even an empty etag, while a listed tag
  // does not.
  const Case cases[] = {
      {"\"v1\"", "\"v1\"", true, true},
      {"\"v2\"", "\"v1\"", false, false},
      {"W/\"v1\"", "\"v1\"", false, true},
      {"\"v1\"", "W/\"v1\"", false, true},
      {"W/\"v1\"", "W/\"v1\"", false, true},
      // The prefix is case-sensitive, and the quotes are part of the tag.
      {"w/\"v1\"", "\"v1\"", false, false},
      {"\"V1\"", "\"v1\"", false, false},
      {"\"\"", "\"\"", true, true},
      {"*", "\"v1\"", true, true},
      {" * ", "\"v1\"", true, true},
      {"*", "", true, true},
      {"\"v1\"", "", false, false},
      {R"("a", W/"b", "v1")", "\"v1\"", true, true},
      {R"("a","v1")", "\"v1\"", true, true},
      {" ,\t\"a\" ,, \"v1\" , ", "\"v1\"", true, true},
      {R"("a", "b")", "\"v1\"", false, false},
      {"", "\"v1\"", false, false},
      // A comma may sit inside a tag; it does not split it.
      {"\"a,v1\"", "\"v1\"", false, false},
      {"\"a,v1\"", "\"a,v1\"", true, true},
      // Malformed lists match nothing, even where a good tag comes first.
      {"v1", "\"v1\"", false, false},
      {"\"v1", "\"v1\"", false, false},
      {R"("v1" "a")", "\"v1\"", false, false},
      {"\"v1\", a", "\"v1\"", false, false},
      {"\"v1\", *", "\"v1\"", false, false},
      {"W/ \"v1\"", "\"v1\"", false, false},
      {"\"v 1\"", "\"v 1\"", false, false},
  };
  for (const Case& c : cases) {
    // Printing both inputs is what identifies the row, since the cases have no label.
    EXPECT_EQ(entityTagsMatch(c.field, c.etag, TagComparison::kStrong), c.strong) << c.field << " vs " << c.etag;
    EXPECT_EQ(entityTagsMatch(c.field, c.etag, TagComparison::kWeak), c.weak) << c.field << " vs " << c.etag;
  }
}

struct PreconditionCase {
  const char* label;
  verb method;
  // A list of pairs rather than a map, so that a row can send the same field twice and fix the
  // order of its lines.
  std::vector<std::pair<field, std::string>> fields;
  Precondition expected;
  // Rows without If-Range leave this out: with no such header, ranges must stay allowed.
  bool rangeAllowed = true;
};

TEST(Preconditions, FollowTheOrderOfTheRules) {
  // The current tag is strong, so a weak comparison only comes into play through the W/ prefix in
  // a row's own headers; "v0" stands for a stale copy.
  constexpr std::string_view kTag = "\"v1\"";
  // Some rows differ in one thing only. A match of If-None-Match gives kNotModified for GET and
  // HEAD but kFailed for POST. In "If-Match first" either header alone would decide, and kFailed
  // shows that If-Match is asked first. The If-Range rows all expect kProceed, because a miss
  // there costs the range and not the request; sending the header twice costs it even though both
  // values match.
  const PreconditionCase cases[] = {
      {"none", verb::get, {}, Precondition::kProceed},
      {"If-None-Match matches", verb::get, {{field::if_none_match, "\"v1\""}}, Precondition::kNotModified},
      {"If-None-Match weakly", verb::head, {{field::if_none_match, "W/\"v1\""}}, Precondition::kNotModified},
      {"If-None-Match on POST", verb::post, {{field::if_none_match, "*"}}, Precondition::kFailed},
      {"If-None-Match misses", verb::get, {{field::if_none_match, "\"v0\""}}, Precondition::kProceed},
      {"If-None-Match over two lines",
       verb::get,
       {{field::if_none_match, "\"v0\""}, {field::if_none_match, "\"v1\""}},
       Precondition::kNotModified},
      {"If-Match matches", verb::get, {{field::if_match, "\"v1\""}}, Precondition::kProceed},
      {"If-Match compares strongly", verb::get, {{field::if_match, "W/\"v1\""}}, Precondition::kFailed},
      {"If-Match misses", verb::get, {{field::if_match, "\"v0\""}}, Precondition::kFailed},
      {"If-Match first",
       verb::get,
       {{field::if_match, "\"v0\""}, {field::if_none_match, "\"v1\""}},
       Precondition::kFailed},
      {"If-Range matches", verb::get, {{field::if_range, "\"v1\""}}, Precondition::kProceed, true},
      {"If-Range compares strongly", verb::get, {{field::if_range, "W/\"v1\""}}, Precondition::kProceed, false},
      {"If-Range misses", verb::get, {{field::if_range, "\"v0\""}}, Precondition::kProceed, false},
      {"If-Range date", verb::get, {{field::if_range, "Sun, 20 Dec 2026 04:00:00 GMT"}}, Precondition::kProceed, false},
      {"If-Range twice",
       verb::get,
       {{field::if_range, "\"v1\""}, {field::if_range, "\"v1\""}},
       Precondition::kProceed,
       false},
  };
  for (const PreconditionCase& c : cases) {
    // A fresh request for each row keeps one row's headers out of the next; 11 is Beast's way to
    // write HTTP/1.1.
    Request request{c.method, "/", 11};
    // insert() adds a further line where set() would replace the earlier one, which the rows with
    // a repeated field rely on.
    for (const auto& [name, value] : c.fields) request.insert(name, value);
    EXPECT_EQ(evaluatePreconditions(request, kTag), c.expected) << c.label;
    EXPECT_EQ(rangeAllowedByIfRange(request, kTag), c.rangeAllowed) << c.label;
  }
}

}  // namespace
}  // namespace lexavane::http
