/*
 * Scores words, tests whether a rack can spell them, and picks the search path for each query. An
 * engine keeps its dictionary and index in one heap-allocated state, with the index built either
 * in the constructor or on a background thread that raises a ready flag. Until that flag is up,
 * planned searches scan the dictionary. Afterwards they go by length buckets or by sub-multiset
 * lookups, and a lookup whose results fail the exactness check is answered by the full scan
 * instead.
 */
#include "solver/find_matches.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "solver/engine.hpp"
#include "solver/full_scan.hpp"
#include "solver/search_kernels.hpp"
#include "support/cpu_budget.hpp"
#include "support/utf8.hpp"

namespace lexavane::solver {
namespace {

constexpr unsigned kMostIndexThreads = 8;
// Lists shorter than this are indexed on the calling thread alone.
constexpr std::size_t kLargeList = std::size_t{1} << 16;

}  // namespace

std::uint32_t LetterCounts::count(char32_t codePoint) const noexcept {
  if (codePoint >= U'a' && codePoint <= U'z') return az[codePoint - U'a'];
  for (const auto& [cp, n] : others) {
    // A linear search suffices because letterCounts keeps one entry per distinct code point.
    if (cp == codePoint) return n;
  }
  return 0;
}

LetterCounts letterCounts(std::string_view text) {
  LetterCounts counts;
  utf8::forEachCodePoint(text, [&](char32_t cp) {
    if (cp >= U'a' && cp <= U'z') {
      ++counts.az[cp - U'a'];
      counts.mask |= std::uint32_t{1} << (cp - U'a');
      return;
    }
    // All code points outside a-z share this one bit, so the mask can only rule words out; telling
    // such letters apart takes the counts in others.
    counts.mask |= Dictionary::kOtherLettersBit;
    for (auto& [known, n] : counts.others) {
      if (known == cp) {
        ++n;
        return;
      }
    }
    counts.others.emplace_back(cp, 1);
  });
  return counts;
}

bool canBuild(std::string_view word, const LetterCounts& available) {
  std::array<std::uint32_t, 26> usedAz{};
  std::vector<std::pair<char32_t, std::uint32_t>> usedOthers;
  while (!word.empty()) {
    const utf8::Decoded d = utf8::decode(word);
    word.remove_prefix(d.width);
    const char32_t cp = d.codePoint;
    std::uint32_t used;
    if (cp >= U'a' && cp <= U'z') {
      // Counts uses so far, this one included. With one n and two o available, "noon" passes n, o,
      // o and fails at the second n, since 2 > 1.
      used = ++usedAz[cp - U'a'];
    } else {
      auto it =
          std::find_if(usedOthers.begin(), usedOthers.end(), [cp](const auto& entry) { return entry.first == cp; });
      // Starts at 0 because the increment below counts this use; the iterator is reassigned since
      // the insertion may reallocate.
      if (it == usedOthers.end()) it = usedOthers.insert(usedOthers.end(), {cp, 0});
      used = ++it->second;
    }
    if (used > available.count(cp)) return false;  // over-used: the rest need not be read
  }
  return true;
}

std::int64_t wordScore(std::string_view word) {
  std::int64_t base = 0;
  utf8::forEachCodePoint(word, [&](char32_t cp) { base += letterScore(cp); });
  // Bytes, not code points: "né" takes 3 bytes in UTF-8, so it scores 2 + 9 = 11.
  const auto n = static_cast<std::int64_t>(word.size());
  return base + n * n;
}

// Its address must outlive a move of the Engine, because the builder thread and the dictionary
// reference both point into it.
struct Engine::State {
  Dictionary dictionary;
  SearchIndex index;
  std::atomic<bool> ready{false};
};

namespace {

// The index is built on the CPUs the process may use, at most a few: past
// that the threads only wait for memory.
unsigned indexThreads(const Dictionary& words) {
  return words.size() < kLargeList ? 1 : std::min(usableCpus(), kMostIndexThreads);
}

}  // namespace

Engine::Engine(Dictionary words) : state_(std::make_unique<State>()), dictionary(state_->dictionary) {
  state_->dictionary = std::move(words);
  // Built from the dictionary in its final place, so the move above has to come first.
  state_->index = SearchIndex(state_->dictionary, indexThreads(state_->dictionary));
  state_->ready.store(true, std::memory_order_release);
}

Engine::Engine(Dictionary words, Behind /*tag*/) : state_(std::make_unique<State>()), dictionary(state_->dictionary) {
  state_->dictionary = std::move(words);
  // Captures the State rather than this, so the Engine may be moved while the build runs.
  builder_ = std::thread([state = state_.get()] {
    state->index = SearchIndex(state->dictionary, indexThreads(state->dictionary));
    state->ready.store(true, std::memory_order_release);
    state->ready.notify_all();
#if defined(__GLIBC__)
    // Building frees tens of megabytes of short-lived buffers; hand them
    // back so that the resident size reflects what is kept.
    malloc_trim(0);
#endif
  });
}

Engine Engine::buildingIndexBehind(Dictionary words) { return Engine(std::move(words), Behind{}); }

// The State stays where it is, so the moved reference still names it.
Engine::Engine(Engine&& other) noexcept
    : state_(std::move(other.state_)), dictionary(other.dictionary), builder_(std::move(other.builder_)) {}

Engine::~Engine() {
  // Members are destroyed after this body, so the join keeps the State alive until the builder
  // stops using it. A moved-from engine has no thread to join.
  if (builder_.joinable()) builder_.join();
}

ErrorOr<std::vector<Result>> Engine::FindMatches(std::string_view letters, std::int64_t minLength,
                                                 std::int64_t limit) const {
  return findMatchesBy(SearchPath::kPlanned, letters, minLength, limit);
}

ErrorOr<std::vector<Result>> Engine::findMatchesBy(SearchPath path, std::string_view letters, std::int64_t minLength,
                                                   std::int64_t limit) const {
  const State& state = *state_;
  // The acquire pairs with the release store after the build: a reader that sees true also sees
  // the finished index.
  if (!state.ready.load(std::memory_order_acquire)) {
    if (path == SearchPath::kPlanned || path == SearchPath::kFullScan) {
      return fullScan(dictionary, letters, minLength, limit);
    }
    // The remaining paths need the index itself, so they block here until the builder stores true
    // and notifies.
    state.ready.wait(false, std::memory_order_acquire);
  }
  if (path == SearchPath::kFullScan) return fullScan(dictionary, letters, minLength, limit);
  const SearchIndex& index = state.index;
  const search::Query query(letters, minLength, limit);
  if (query.error() != nullptr) return Error(query.error());
  if (query.empty()) return std::vector<Result>();
  search::Candidates candidates(query.limit());
  // An explicit path is obeyed as given; the index's own preference counts only for kPlanned.
  const bool bySubMultisets =
      path == SearchPath::kSubMultisets || (path == SearchPath::kPlanned && index.preferSubMultisets(query));
  if (!bySubMultisets) {
    index.findByLength(dictionary, query, candidates);
    return candidates.take(dictionary, query.limit());
  }
  index.findBySubMultisets(dictionary, query, candidates);
  std::vector<Result> results = candidates.take(dictionary, query.limit());
  // A letter-hash collision put a word among the results that does not
  // belong there (see findBySubMultisets); the scan reads every word.
  if (!search::exactResults(results, query)) return fullScan(dictionary, letters, minLength, limit);
  return results;
}

}  // namespace lexavane::solver
