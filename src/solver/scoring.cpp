#include "solver/scoring.hpp"

#include "support/utf8.hpp"

namespace lexavane::solver {

std::int64_t wordScore(std::string_view word) {
  std::int64_t base = 0;
  utf8::forEachCodePoint(word, [&](char32_t cp) { base += letterScore(cp); });
  const auto n = static_cast<std::int64_t>(word.size());
  return base + n * n;
}

}  // namespace lexavane::solver
