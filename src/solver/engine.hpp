#pragma once

// The solver's public surface: build an Engine once from the word sources,
// then ask it which dictionary words a rack of letters can spell.
//
//   auto engine = lexavane::solver::NewEngine("words/words.txt");
//   if (!engine) return fail(engine.error());
//   auto matches = engine->FindMatches("triangle", 3, 20);

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "solver/dictionary.hpp"
#include "solver/search_index.hpp"
#include "support/error.hpp"

namespace lexavane::solver {

// One ranked match. `Length` is the byte length of `Word` in UTF-8.
struct Result {
  std::string Word;
  std::int64_t Score = 0;
  std::int64_t Length = 0;

  friend bool operator==(const Result&, const Result&) = default;
};

// How a search finds its words. Every path gives the same results; all but
// the planned one are there for tests and benchmarks.
enum class SearchPath {
  kPlanned,       // whichever of the next two costs less for the query
  kSubMultisets,  // look up the rack's sub-multisets in the index
  kLengthScan,    // scan the words by length, the longest first, until none can enter
  kFullScan,      // test every word of the dictionary
};

// The immutable dictionary and the search over it. Safe to share between
// threads once built: FindMatches only reads, and the index, when it is built
// behind, is published once.
class Engine {
  struct State;
  std::unique_ptr<State> state_;

 public:
  // Builds the index of `words` before returning.
  explicit Engine(Dictionary words);
  // The same, with the index hashing letters by `letterKeys`: tests give two
  // letters one key, so that its lookups meet hash collisions.
  Engine(Dictionary words, const LetterKeys& letterKeys);
  // Returns at once and builds the index on a helper thread; until it is
  // ready, FindMatches takes the full scan (same results, more time) and
  // the other paths wait for it.
  static Engine buildingIndexBehind(Dictionary words);

  Engine(Engine&& other) noexcept;
  Engine& operator=(Engine&&) = delete;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Waits for an index being built behind.
  ~Engine();

  // The unique normalized words, sorted ascending byte-wise.
  const Dictionary& dictionary;

  // The best `limit` words (at least 1) of at least `minLength` bytes that
  // the normalized `letters` can build, ranked by score, then length, then
  // bytes. Errors: "enter at least 2 letters" when the normalized letters are
  // shorter than 2 bytes, else "minimum length must be at least 2".
  ErrorOr<std::vector<Result>> FindMatches(std::string_view letters, std::int64_t minLength, std::int64_t limit) const;

  // FindMatches along the given path.
  ErrorOr<std::vector<Result>> findMatchesBy(SearchPath path, std::string_view letters, std::int64_t minLength,
                                             std::int64_t limit) const;

 private:
  struct Behind {};
  Engine(Dictionary words, Behind tag);

  std::thread builder_;
};

// Builds an Engine from the built-in starter list and, when it exists, the
// word file at `customDictionaryPath` (empty: starter list only).
ErrorOr<Engine> NewEngine(const std::string& customDictionaryPath);

}  // namespace lexavane::solver
