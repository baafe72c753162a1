#pragma once

// The search form's figures: the minimum word lengths a search accepts, the
// one it takes when the query names none, and how many matches a page shows.
// The built-in template (web/templates/index.html) writes the number input's
// bounds itself; tests/web/search_test.cpp holds the template, the rendered
// default and the handler to these.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lexavane::web {

// The accepted values of the query's "min", inclusive.
inline constexpr std::int64_t kLowestMinLength = 2;
inline constexpr std::int64_t kHighestMinLength = 12;

// The page's message for a "min" outside that range or no integer at all.
inline constexpr std::string_view kMinLengthMessage = "Minimum length must be between 2 and 12.";

// The minimum length when the query has no "min" (or an empty one).
inline constexpr std::int64_t kDefaultMinLength = 3;
static_assert(kLowestMinLength <= kDefaultMinLength && kDefaultMinLength <= kHighestMinLength);

// The most matches one page shows: the best word and the ones after it.
inline constexpr std::int64_t kResultLimit = 20;

// The longest rack searched on the event loop; longer ones go to the
// server's workers. The solver's time grows steeply with the rack: on the
// 663k-word English list the slowest racks found cost about 13 us at 7
// letters and 60 to 80 us at 8 (`ctpvmvrz`, min 2), against 0.25 ms and
// more for the slowest of any length (bench/README.md, "Ordinary searches
// beside a flood"). Eight keeps a full rack with a letter from the board on
// the loop.
inline constexpr std::size_t kInlineRackLetters = 8;

}  // namespace lexavane::web
