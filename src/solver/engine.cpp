#include "solver/engine.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "solver/candidates.hpp"
#include "solver/full_scan.hpp"
#include "solver/load_words.hpp"
#include "solver/query.hpp"
#include "support/cpu_budget.hpp"

namespace lexavane::solver {
namespace {

constexpr unsigned kMostIndexThreads = 8;
// Lists shorter than this are indexed on the calling thread alone.
constexpr std::size_t kLargeList = std::size_t{1} << 16;

}  // namespace

struct Engine::State {
  Dictionary dictionary;
  SearchIndex index;
  std::atomic<bool> ready{false};
  // The dictionary's letter masks, taken out of it as the engine is made,
  // so that `dictionary` never changes, and kept until the index is ready:
  // its build and the full scans before it read them.
  Dictionary::Masks masks;
  // Held shared by those full scans, and at once by the builder as it
  // frees the masks.
  mutable std::shared_mutex scansBeforeReady;

  SearchIndex build(unsigned workers, const LetterKeys& letterKeys) const {
    return SearchIndex(dictionary, {masks.data(), masks.size()}, workers, letterKeys);
  }
  // Once the index is ready its copy of the masks serves every search.
  void freeMasks() {
    const std::unique_lock drained(scansBeforeReady);
    Dictionary::Masks().swap(masks);
  }
};

namespace {

// The index is built on the CPUs the process may use, at most a few: past
// that the threads only wait for memory.
unsigned indexThreads(const Dictionary& words) {
  return words.size() < kLargeList ? 1 : std::min(usableCpus(), kMostIndexThreads);
}

// The full scan's results, read from the index.
std::vector<Result> scanEveryWord(const SearchIndex& index, const Dictionary& dictionary, const search::Query& query) {
  search::Candidates candidates(query.limit());
  index.findByFullScan(dictionary, query, candidates);
  return candidates.take(dictionary, query.limit());
}

}  // namespace

Engine::Engine(Dictionary words) : Engine(std::move(words), SearchIndex::defaultLetterKeys()) {}

Engine::Engine(Dictionary words, const LetterKeys& letterKeys)
    : state_(std::make_unique<State>()), dictionary(state_->dictionary) {
  state_->dictionary = std::move(words);
  state_->masks = state_->dictionary.takeMasks();
  state_->index = state_->build(indexThreads(state_->dictionary), letterKeys);
  state_->ready.store(true, std::memory_order_release);
  state_->freeMasks();
}

Engine::Engine(Dictionary words, Behind /*tag*/) : state_(std::make_unique<State>()), dictionary(state_->dictionary) {
  state_->dictionary = std::move(words);
  state_->masks = state_->dictionary.takeMasks();
  builder_ = std::thread([state = state_.get()] {
    state->index = state->build(indexThreads(state->dictionary), SearchIndex::defaultLetterKeys());
    state->ready.store(true, std::memory_order_release);
    state->ready.notify_all();
    state->freeMasks();
#if defined(__GLIBC__)
    // Building frees tens of megabytes of short-lived buffers and the
    // masks; hand them back so that the resident size reflects what is
    // kept.
    malloc_trim(0);
#endif
  });
}

Engine Engine::buildingIndexBehind(Dictionary words) { return Engine(std::move(words), Behind{}); }

// The State stays where it is, so the moved reference still names it.
Engine::Engine(Engine&& other) noexcept
    : state_(std::move(other.state_)), dictionary(other.dictionary), builder_(std::move(other.builder_)) {}

Engine::~Engine() {
  if (builder_.joinable()) builder_.join();
}

ErrorOr<std::vector<Result>> Engine::FindMatches(std::string_view letters, std::int64_t minLength,
                                                 std::int64_t limit) const {
  return findMatchesBy(SearchPath::kPlanned, letters, minLength, limit);
}

ErrorOr<std::vector<Result>> Engine::findMatchesBy(SearchPath path, std::string_view letters, std::int64_t minLength,
                                                   std::int64_t limit) const {
  const State& state = *state_;
  if (!state.ready.load(std::memory_order_acquire)) {
    if (path == SearchPath::kPlanned || path == SearchPath::kFullScan) {
      const std::shared_lock scanning(state.scansBeforeReady);
      if (!state.ready.load(std::memory_order_acquire)) {
        return fullScan(dictionary, {state.masks.data(), state.masks.size()}, letters, minLength, limit);
      }
    }
    state.ready.wait(false, std::memory_order_acquire);
  }
  const SearchIndex& index = state.index;
  const search::Query query(letters, minLength, limit);
  if (query.error() != nullptr) return Error(query.error());
  if (query.empty()) return std::vector<Result>();
  if (path == SearchPath::kFullScan) return scanEveryWord(index, dictionary, query);
  std::vector<Result> results;
  bool bySubMultisets = false;
  {
    search::Candidates candidates(query.limit());
    if (path == SearchPath::kLengthScan) {
      index.findByLength(dictionary, query, candidates);
    } else {
      const SearchIndex::Plan plan =
          index.plan(query, path == SearchPath::kSubMultisets ? SearchIndex::Counting::kInFull
                                                              : SearchIndex::Counting::kUntilTheScanWins);
      bySubMultisets = path == SearchPath::kSubMultisets || plan.bySubMultisets;
      if (bySubMultisets) {
        index.findBySubMultisets(dictionary, query, plan, candidates);
      } else {
        index.findByLength(dictionary, query, candidates);
      }
    }
    results = candidates.take(dictionary, query.limit());
  }  // the thread's one Candidates ends here, before the full scan's begins
  // A letter-hash collision put a word among the results that does not
  // belong there (see findBySubMultisets); the scan reads every word.
  if (bySubMultisets && !search::exactResults(results, query)) return scanEveryWord(index, dictionary, query);
  return results;
}

ErrorOr<Engine> NewEngine(const std::string& customDictionaryPath) {
  ErrorOr<Dictionary> dictionary = loadWordSet(customDictionaryPath);
  if (!dictionary) return std::move(dictionary).error();
#if defined(__GLIBC__)
  // Loading a large list frees tens of megabytes of short-lived buffers;
  // hand them back so the process's resident size reflects the dictionary.
  malloc_trim(0);
#endif
  return Engine::buildingIndexBehind(std::move(dictionary).value());
}

}  // namespace lexavane::solver
