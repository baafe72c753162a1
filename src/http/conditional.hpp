#pragma once

// Conditional requests against a representation's entity tag: If-Match,
// If-None-Match and If-Range. The tag comparisons work on plain strings, so
// that they can be tested and fuzzed without a request.

#include <string_view>

#include "http/http.hpp"

namespace lexavane::http {

// How two entity tags are compared: strongly, where both must be strong and
// their opaque parts equal, or weakly, where the W/ prefix is disregarded.
enum class TagComparison { kStrong, kWeak };

// Whether the value of an If-Match or If-None-Match field, "*" or a list of
// entity tags (`"a", W/"b"`), matches a representation whose entity tag is
// `etag` (`"x"` or `W/"x"`; empty when it has none). "*" matches any
// representation. A malformed list matches nothing, so it never turns a
// request into a 304.
//
//   entityTagsMatch("\"a\", \"b\"", "\"b\"", kStrong)  -> true
//   entityTagsMatch("W/\"b\"", "\"b\"", kWeak)          -> true
//   entityTagsMatch("W/\"b\"", "\"b\"", kStrong)        -> false
bool entityTagsMatch(std::string_view fieldValue, std::string_view etag, TagComparison comparison);

// What the precondition fields of a request ask for its target's current
// representation.
enum class Precondition {
  // Serve the request as usual.
  kProceed,
  // 304: the client's stored copy is current (GET and HEAD only).
  kNotModified,
  // 412: a condition failed for a method that is not a plain read.
  kFailed,
};

// Evaluates If-Match (strong comparison) and then If-None-Match (weak
// comparison) against a representation with entity tag `etag`. Several
// lines of one field count as one list. The date conditions are left out:
// a representation without a modification time never meets them, and the
// rules say to ignore them then.
Precondition evaluatePreconditions(const RequestHead& request, std::string_view etag);

// Whether a Range field should be honoured: there is no If-Range, or it
// holds an entity tag that strongly matches `etag`. A date never matches a
// representation without a modification time, and a weak tag never matches
// at all, so either sends the whole representation.
bool rangeAllowedByIfRange(const RequestHead& request, std::string_view etag);

}  // namespace lexavane::http
