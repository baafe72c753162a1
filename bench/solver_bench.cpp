// Solver benchmarks. Each figure is measured for the engine and for a plain
// model of it (hash-map multisets, a set of std::string, every word tested,
// one sort), and the summary prints the ratio.
//
//   build/bench/bench/solver_bench [--benchmark_filter=...]
//
// in the Release build of build/bench that bench/README.md configures.
//
// The large list is /usr/share/dict/american-english-insane (Debian's
// wamerican-insane); where it is missing, a generated list of the same size.

#include <benchmark/benchmark.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "solver/engine.hpp"
#include "solver/literal_solver.hpp"
#include "solver/load_words.hpp"

namespace {

using lexavane::solver::Engine;
using Clock = std::chrono::steady_clock;

constexpr const char* kSystemList = "/usr/share/dict/american-english-insane";
// Counts the lines written to the generated list. Random words may repeat, so the number of
// distinct words can be lower.
constexpr std::size_t kLargeListWords = 663'000;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so the caller's values keep their order. An even count averages the middle two:
// {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives 2.5. There must be at least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Resident set size in bytes.
std::size_t residentBytes() {
  // The first two fields of statm are the total and the resident size, both in pages, hence the
  // multiplication by the page size. If the file can't be read, the result is 0.
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Gives freed heap memory back to the kernel, so that a resident size read next does not count
// buffers already released. Without glibc it does nothing, and such leftovers stay in the figures.
void trimHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// `letters` tiles (seven unless told) drawn without replacement from the 98 letter tiles of the
// usual English set (no blanks).
std::vector<std::string> racks(std::size_t count, unsigned seed, std::size_t letters = 7) {
  const std::pair<char, int> tiles[] = {{'a', 9}, {'b', 2}, {'c', 2}, {'d', 4}, {'e', 12}, {'f', 2}, {'g', 3},
                                        {'h', 2}, {'i', 9}, {'j', 1}, {'k', 1}, {'l', 4},  {'m', 2}, {'n', 6},
                                        {'o', 8}, {'p', 2}, {'q', 1}, {'r', 6}, {'s', 4},  {'t', 6}, {'u', 4},
                                        {'v', 2}, {'w', 2}, {'x', 1}, {'y', 2}, {'z', 1}};
  std::string bag;
  // The bag holds one character per tile, so a letter's count is its weight in the draw.
  for (const auto& [letter, n] : tiles) bag.append(static_cast<std::size_t>(n), letter);
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    // Each rack starts from the full bag: tiles are not replaced within a rack but are all back
    // for the next. Taking the first letters of a shuffle is a draw without replacement, so no
    // rack holds two q's. Asking for more than 98 letters yields 98. The fixed seed repeats the
    // same racks in each run with the same standard library.
    std::string shuffled = bag;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    out.push_back(shuffled.substr(0, letters));
  }
  return out;
}

// The large word list's path, generating a stand-in of the same size when
// the system list is not installed.
std::string largeListPath() {
  if (std::filesystem::exists(kSystemList)) return kSystemList;
  std::string path = (std::filesystem::temp_directory_path() / "lexavane-bench-words.txt").string();
  // A list generated by an earlier run is reused as it is. After a change to the generator below,
  // delete the file or the old words stay in use.
  if (std::filesystem::exists(path)) return path;
  std::mt19937 rng(663);
  const std::string letters =
      "eeeeeeeeeeeeaaaaaaaaaiiiiiiiiioooooooonnnnnnrrrrrrttttttllllssssuuuuddddgggbbccmmppffhhvvwwyykjxqz";
  std::uniform_int_distribution<std::size_t> length(3, 14);
  // Picks a position, not a letter, so letters repeated in the string come up more often: e has
  // twelve places, q one.
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < kLargeListWords; ++i) {
    std::string word;
    for (std::size_t n = length(rng); n > 0; --n) word += letters[pick(rng)];
    // Some words get a capital and some a possessive ending, so that loading meets more than plain
    // lower-case words. Word 77 gets both, as 77 is divisible by 7 and by 11. The ending comes on
    // top of the 3 to 14 letters drawn.
    if (i % 7 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    if (i % 11 == 0) word += "'s";
    out << word << '\n';
  }
  return path;
}

// One word list in both forms, the engine's and the plain model's. The registered benchmarks keep
// pointers to fixtures, so a fixture has to outlive the benchmark run.
struct Fixture {
  std::string name;
  Engine engine;
  std::vector<std::string> literalDictionary;
};

void findMatches(benchmark::State& state, const Fixture* fixture, const std::vector<std::string>* racks) {
  std::size_t i = 0;
  for (auto _ : state) {
    // Goes round the racks, so the figure is an average over them, weighted evenly once there are
    // many iterations. The rack list must not be empty. The minimum length 2 and the limit 20 have
    // to match literalFindMatches, or the two would do different work.
    auto results = fixture->engine.FindMatches((*racks)[i++ % racks->size()], 2, 20);
    benchmark::DoNotOptimize(results);
  }
}

void literalFindMatches(benchmark::State& state, const Fixture* fixture, const std::vector<std::string>* racks) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto results = lexavane::literal::findMatches(fixture->literalDictionary, (*racks)[i++ % racks->size()], 2, 20);
    benchmark::DoNotOptimize(results);
  }
}

void loadEngine(benchmark::State& state, const std::string* path) {
  for (auto _ : state) {
    // Times the call up to its return, which does not wait for the index built behind it. The
    // engine is also destroyed within the iteration, so that cost is included.
    auto engine = lexavane::solver::NewEngine(*path);
    if (!engine) state.SkipWithError(engine.error().message().c_str());
    benchmark::DoNotOptimize(engine);
  }
}

void literalLoad(benchmark::State& state, const std::string* path) {
  // The starter text is opened once, outside the loop, so only building the dictionary is timed.
  const auto starter = lexavane::solver::starterWords.open("starter_words.txt");
  for (auto _ : state) {
    auto words = lexavane::literal::loadDictionary(*starter, *path);
    benchmark::DoNotOptimize(words);
  }
}

// Median over racks of one search's time, each rack timed over `repeat` calls.
template <class Search>
double medianSearchMillis(const std::vector<std::string>& rackList, int repeat, Search search) {
  std::vector<double> times;
  for (const std::string& rack : rackList) {
    const auto start = Clock::now();
    for (int r = 0; r < repeat; ++r) search(rack);
    times.push_back(millisSince(start) / repeat);
  }
  return median(times);
}

using lexavane::solver::SearchPath;

struct PathName {
  SearchPath path;
  const char* name;
};
// The order matters: searchTimesByPath returns its times in it, the summary prints its columns in
// it, and the last column takes entry 0 as the full scan and entry 3 as the planned path. Move an
// entry and those two indices must follow.
constexpr PathName kPaths[] = {{SearchPath::kFullScan, "full scan"},
                               {SearchPath::kSubMultisets, "index"},
                               {SearchPath::kLengthScan, "length scan"},
                               {SearchPath::kPlanned, "planned"}};
constexpr std::size_t kRackLengths[] = {7, 10, 15, 30};

void findMatchesBy(benchmark::State& state, const Engine* engine, const std::vector<std::string>* racks,
                   SearchPath path) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto results = engine->findMatchesBy(path, (*racks)[i++ % racks->size()], 2, 20);
    benchmark::DoNotOptimize(results);
  }
}

// Nearest rank, with p as a fraction: the added 0.999999 rounds the rank up. For 301 values and p
// = 0.99, 297.99 becomes 298.989999, cut to rank 298, which is index 297 after sorting. The rank
// is held between 1 and the count, so at least one value is needed.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size()) + 0.999999);
  return values[std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// Per rack, each path in turn (starting with a different one each time),
// `repeat` calls each: the time of one search, per path, over all racks.
std::vector<std::vector<double>> searchTimesByPath(const Engine& engine, const std::vector<std::string>& rackList,
                                                   int repeat) {
  std::vector<std::vector<double>> times(std::size(kPaths));
  for (std::size_t r = 0; r < rackList.size(); ++r) {
    for (std::size_t k = 0; k < std::size(kPaths); ++k) {
      // Rack 0 runs the paths as 0, 1, 2, 3 and rack 1 as 1, 2, 3, 0. No path is thus always the
      // one that finds the caches cold or warmed by the same predecessor.
      const std::size_t p = (r + k) % std::size(kPaths);
      const auto start = Clock::now();
      for (int i = 0; i < repeat; ++i) {
        auto results = engine.findMatchesBy(kPaths[p].path, rackList[r], 2, 20);
        benchmark::DoNotOptimize(results);
      }
      // Milliseconds times 1000, so these times are in microseconds, unlike those of
      // medianSearchMillis.
      times[p].push_back(millisSince(start) * 1000 / repeat);
    }
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // The server's allocator settings (tuneAllocator in src/main.cpp), so that
  // the memory figures are the server's.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Free memory above 128 KiB at the top of the heap goes back to the kernel. Setting a threshold
  // by hand also stops glibc from adjusting it as the program runs, which would shift the figures.
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
#endif
  const std::string path = largeListPath();
  const auto starter = lexavane::solver::starterWords.open("starter_words.txt");
  const std::size_t fileBytes = std::filesystem::file_size(path);

  // Memory first, in a quiet heap: resident growth from loading each form.
  trimHeap();
  std::size_t before = residentBytes();
  auto large = lexavane::solver::NewEngine(path);
  if (!large) {
    std::fprintf(stderr, "load %s: %s\n", path.c_str(), large.error().message().c_str());
    return 1;
  }
  // The index is built behind; a search along it waits until it is there.
  (void)large->findMatchesBy(SearchPath::kSubMultisets, "ab", 2, 1);
  trimHeap();
  const std::size_t processResident = residentBytes();
  // The search above waited for the index, so this growth covers the dictionary and its index
  // together.
  const std::size_t engineResident = processResident - before;
  // Read again while the engine is still held, so that the next difference is the growth from the
  // plain model alone.
  before = residentBytes();
  std::vector<std::string> literalLarge = lexavane::literal::loadDictionary(*starter, path);
  trimHeap();
  const std::size_t literalResident = residentBytes() - before;

  auto small = lexavane::solver::NewEngine("");
  // /dev/null serves as an empty word file, which leaves the model with the starter words only.
  const Fixture starterFixture{"starter", std::move(small).value(),
                               lexavane::literal::loadDictionary(*starter, "/dev/null")};
  // Both are moved, not copied, and only after the memory readings.
  const Fixture largeFixture{"large", std::move(large).value(), std::move(literalLarge)};
  // An odd count, so the median is the time of a real rack and not a mean of two.
  const std::vector<std::string> rackList = racks(101, 7);
  std::vector<std::vector<std::string>> racksByLength;
  // The length doubles as the seed, so each length has its own repeatable racks. The vector is
  // filled completely before the addresses of its elements are registered below; adding to it
  // later could leave those pointers dangling.
  for (std::size_t letters : kRackLengths) racksByLength.push_back(racks(301, static_cast<unsigned>(letters), letters));

  for (const Fixture* f : {&starterFixture, &largeFixture}) {
    benchmark::RegisterBenchmark(("FindMatches/" + f->name).c_str(), findMatches, f, &rackList);
    benchmark::RegisterBenchmark(("LiteralFindMatches/" + f->name).c_str(), literalFindMatches, f, &rackList);
  }
  for (std::size_t l = 0; l < std::size(kRackLengths); ++l) {
    for (const PathName& p : kPaths) {
      const std::string name = "FindMatchesBy/large/" + std::to_string(kRackLengths[l]) + "-letter/" + p.name;
      benchmark::RegisterBenchmark(name.c_str(), findMatchesBy, &largeFixture.engine, &racksByLength[l], p.path);
    }
  }
  benchmark::RegisterBenchmark("NewEngine/large", loadEngine, &path)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("LiteralLoad/large", literalLoad, &path)->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv; whatever is left stops the run here, before
  // the long measurements.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Summary: medians, side by side.
  std::printf("\nSummary (%s, %zu words, %.1f MB; %ld cores)\n", path.c_str(), largeFixture.engine.dictionary.size(),
              static_cast<double>(fileBytes) / 1e6, ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-34s %12s %12s %8s\n", "figure (median)", "engine", "literal", "ratio");
  for (const Fixture* f : {&starterFixture, &largeFixture}) {
    // Starter searches are repeated more, as they are short; the slower model gets fewer calls
    // below. Each time is per call, so the ratio still holds.
    const int repeat = f == &starterFixture ? 200 : 5;
    const double fast = medianSearchMillis(rackList, repeat, [&](const std::string& rack) {
      auto r = f->engine.FindMatches(rack, 2, 20);
      benchmark::DoNotOptimize(r);
    });
    const double slow = medianSearchMillis(rackList, f == &starterFixture ? 20 : 1, [&](const std::string& rack) {
      auto r = lexavane::literal::findMatches(f->literalDictionary, rack, 2, 20);
      benchmark::DoNotOptimize(r);
    });
    std::printf("%-34s %9.1f us %9.1f us %7.1fx\n", ("search, 7-letter rack, " + f->name).c_str(), fast * 1000,
                slow * 1000, slow / fast);
  }
  std::printf(
      "\nOne search on the large list, FindMatches(rack, 2, 20), by path: median / 99th percentile over\n"
      "301 racks of tiles drawn without replacement, each path in turn on each rack\n");
  std::printf("%-10s", "rack");
  for (const PathName& p : kPaths) std::printf(" %22s", p.name);
  std::printf(" %20s\n", "full scan / planned");
  for (std::size_t l = 0; l < std::size(kRackLengths); ++l) {
    const auto times = searchTimesByPath(largeFixture.engine, racksByLength[l], 3);
    std::printf("%2zu letters ", kRackLengths[l]);
    for (const auto& t : times) std::printf(" %10.1f /%8.1f us", median(t), percentile(t, 0.99));
    // Each ratio divides figures over all racks, the full scan's median by the planned path's and
    // likewise for the percentiles. It is not the median of the ratios per rack.
    std::printf(" %9.1fx /%7.1fx\n", median(times[0]) / median(times[3]),
                percentile(times[0], 0.99) / percentile(times[3], 0.99));
  }
  std::printf("\n");

  std::vector<double> loads;
  std::vector<double> indexed;
  std::vector<double> literalLoads;
  for (int run = 0; run < 7; ++run) {
    auto start = Clock::now();
    auto engine = lexavane::solver::NewEngine(path);
    loads.push_back(millisSince(start));
    (void)engine->findMatchesBy(SearchPath::kSubMultisets, "ab", 2, 1);
    // Read from the same start as the load time, so it includes the load: the wait for the index
    // alone is the difference between the two. The engine is destroyed after both readings and
    // does not count in either.
    indexed.push_back(millisSince(start));
    benchmark::DoNotOptimize(engine);
  }
  // Fewer runs than for the engine, but again an odd number, so the median is one of the measured
  // loads.
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    auto words = lexavane::literal::loadDictionary(*starter, path);
    literalLoads.push_back(millisSince(start));
    benchmark::DoNotOptimize(words);
  }
  std::printf("%-34s %9.1f ms %9.1f ms %7.1fx\n", "load (NewEngine), large", median(loads), median(literalLoads),
              median(literalLoads) / median(loads));
  std::printf("%-34s %9.1f ms\n", "  until its index is built", median(indexed));
  std::printf("%-34s %9.1f MB %9.1f MB %7.1fx\n", "resident memory of the loaded list",
              static_cast<double>(engineResident) / 1e6, static_cast<double>(literalResident) / 1e6,
              static_cast<double>(literalResident) / static_cast<double>(engineResident));
  std::printf("%-34s %9.2fx %9.2fx\n", "  relative to the file's size",
              static_cast<double>(engineResident) / static_cast<double>(fileBytes),
              static_cast<double>(literalResident) / static_cast<double>(fileBytes));
  // Read before the plain model was loaded, so it leaves that out, but it includes what the
  // process held before the engine.
  std::printf("%-34s %9.1f MB\n", "  whole process after loading", static_cast<double>(processResident) / 1e6);
  return 0;
}
