#pragma once

// The record the page is rendered from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "solver/engine.hpp"
#include "web/constants.hpp"

namespace lexavane::web {

// One request's view of the search page.
struct pageData {
  // The "letters" value exactly as typed, echoed into the form.
  std::string Letters;
  // The minimum word length echoed into the form.
  std::int64_t MinLength = kDefaultMinLength;
  // The top-ranked match; absent when there are no matches.
  std::optional<solver::Result> Best;
  // The matches after Best, in rank order.
  std::vector<solver::Result> Results;
  // The message panel's text; empty for no message.
  std::string Error;
};

}  // namespace lexavane::web
