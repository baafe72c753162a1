#pragma once

// The search page handler: the query's letters and minimum length in, the
// rendered page out.

#include <string_view>

#include "http/http.hpp"
#include "solver/engine.hpp"
#include "web/page.hpp"
#include "web/page_data.hpp"

namespace lexavane::web {

// What the page shows for the raw URL query `rawQuery`: the echoed form
// values, then either a message or the ranked matches from `engine`.
pageData buildPageData(const solver::Engine& engine, std::string_view rawQuery);

// Whether the search that `rawQuery` asks for may cost far more than an
// ordinary rack's: its letters hold more than kInlineRackLetters code points.
// The solver's time grows steeply with the rack's length, and no rack cut to
// letters is longer than the code points it came from.
bool isCostlySearch(std::string_view rawQuery);

// The answer when rendering the page failed with `error`: 500, plain text
// "render page: <error>".
http::Response renderFailure(const http::Request& request, const Error& error);

// Answers any request with the search page for the query of its `target`;
// the method and body do not matter.
http::Response handleSearch(const http::Request& request, const http::Target& target, const solver::Engine& engine,
                            const PageTemplate& tmpl);

}  // namespace lexavane::web
