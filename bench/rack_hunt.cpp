// Hunts for the racks that cost FindMatches the most time: a random search
// over racks of several shapes (consonant-heavy racks of 45 to 110 letters
// with few vowels among them), then hill-climbing from the slowest found,
// one letter or the minimum length changed at a time. Prints the slowest
// racks, each timed again along every search path.
//
//   taskset -c 3 build/bench/bench/rack_hunt [--list=PATH] [--seconds=60] [--seed=1] [--top=12]
//   taskset -c 3 build/bench/bench/rack_hunt --replay=FILE    # time the racks of FILE
//
// The list defaults to /usr/share/dict/american-english-insane. Run it on
// one core, as above: the time of a search is what one core spends on it.
// --out=FILE writes the slowest racks as "MIN RACK" lines, which --replay
// reads back, so that two builds can time the same racks.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "solver/engine.hpp"

namespace {

using lexavane::solver::Engine;
using lexavane::solver::SearchPath;
using Clock = std::chrono::steady_clock;

constexpr const char* kSystemList = "/usr/share/dict/american-english-insane";
constexpr std::string_view kVowels = "aeiou";
constexpr std::string_view kConsonants = "bcdfghjklmnpqrstvwxyz";
constexpr int kLimit = 20;
constexpr int kLowestMin = 2;
constexpr int kHighestMin = 12;

struct Rack {
  std::string letters;
  int min = 3;
};

bool operator<(const Rack& a, const Rack& b) { return std::tie(a.min, a.letters) < std::tie(b.min, b.letters); }

struct Timed {
  Rack rack;
  double micros;
};

struct Options {
  std::string list = kSystemList;
  double seconds = 60;
  unsigned seed = 1;
  std::size_t top = 12;
  std::string replay;
  std::string out;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&](std::string_view name) -> const char* {
      return arg.substr(0, name.size()) == name ? argv[i] + name.size() : nullptr;
    };
    const char* list = value("--list=");
    const char* seconds = value("--seconds=");
    const char* seed = value("--seed=");
    const char* top = value("--top=");
    const char* replay = value("--replay=");
    const char* out = value("--out=");
    if (list != nullptr) {
      o.list = list;
    } else if (seconds != nullptr) {
      o.seconds = std::atof(seconds);
    } else if (seed != nullptr) {
      o.seed = static_cast<unsigned>(std::strtoul(seed, nullptr, 10));
    } else if (top != nullptr) {
      o.top = std::strtoul(top, nullptr, 10);
    } else if (replay != nullptr) {
      o.replay = replay;
    } else if (out != nullptr) {
      o.out = out;
    } else {
      std::fprintf(stderr, "usage: %s [--list=PATH] [--seconds=N] [--seed=N] [--top=N] [--out=FILE] [--replay=FILE]\n",
                   argv[0]);
      std::exit(2);
    }
  }
  return o;
}

// The least of `repeats` timings of one search, in microseconds: the least
// is the cost without the machine's other work.
double cost(const Engine& engine, SearchPath path, const Rack& rack, int repeats) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = Clock::now();
    auto results = engine.findMatchesBy(path, rack.letters, rack.min, kLimit);
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (!results) {
      std::fprintf(stderr, "rack_hunt: %s\n", results.error().message().c_str());
      std::exit(1);
    }
    best = std::min(best, micros);
  }
  return best;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of `repeats` timings.
double medianCost(const Engine& engine, SearchPath path, const Rack& rack, int repeats) {
  std::vector<double> times(static_cast<std::size_t>(repeats));
  for (double& time : times) time = cost(engine, path, rack, 1);
  return median(times);
}

class Hunter {
 public:
  Hunter(const Engine& engine, unsigned seed) : engine_(engine), rng_(seed) {}

  // A rack of one of the shapes, chosen at random.
  Rack fresh() {
    Rack rack;
    rack.min = pick(kLowestMin, 4);
    switch (pick(0, 5)) {
      case 0:
      case 1:  // consonant-heavy, long: few vowels among many consonants
        rack.letters = mixed(static_cast<std::size_t>(pick(45, 110)), static_cast<std::size_t>(pick(0, 8)));
        break;
      case 2:  // consonant-heavy, shorter
        rack.letters = mixed(static_cast<std::size_t>(pick(12, 45)), static_cast<std::size_t>(pick(0, 4)));
        break;
      case 3:  // any letters, any length up to 160
        for (int n = pick(1, 160); n > 0; --n) rack.letters += static_cast<char>('a' + pick(0, 25));
        break;
      case 4: {  // a few letters, each many times
        const int distinct = pick(2, 10);
        for (int d = 0; d < distinct; ++d) rack.letters.append(static_cast<std::size_t>(pick(1, 15)), letter());
        break;
      }
      default:  // as drawn from the English tile bag, up to all 98 tiles
        rack.letters = tiles(static_cast<std::size_t>(pick(8, 98)));
        break;
    }
    if (rack.letters.size() < 2) rack.letters += "st";
    return rack;
  }

  // `rack` changed in one place: a letter replaced, added, removed or
  // doubled, a vowel made a consonant, or another minimum length.
  Rack mutate(Rack rack) {
    std::string& s = rack.letters;
    const auto at = [&] { return static_cast<std::size_t>(pick(0, static_cast<int>(s.size()) - 1)); };
    switch (pick(0, 6)) {
      case 0: s[at()] = letter(); break;
      case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at()), letter()); break;
      case 2:
        if (s.size() > 2) s.erase(at(), 1);
        break;
      case 3: s.push_back(s[at()]); break;
      case 4: {
        const std::size_t i = s.find_first_of(kVowels);
        if (i != std::string::npos) s[i] = kConsonants[static_cast<std::size_t>(pick(0, 20))];
        break;
      }
      case 5: s[at()] = kVowels[static_cast<std::size_t>(pick(0, 4))]; break;
      default: rack.min = std::clamp(rack.min + (pick(0, 1) == 0 ? -1 : 1), kLowestMin, kHighestMin); break;
    }
    std::sort(s.begin(), s.end());  // the order of a rack's letters changes nothing
    return rack;
  }

  // Times `rack` once (the least of three), keeps it among the slowest.
  double evaluate(Rack rack) {
    std::sort(rack.letters.begin(), rack.letters.end());
    if (const auto seen = known_.find(rack); seen != known_.end()) return seen->second;
    const double micros = cost(engine_, SearchPath::kPlanned, rack, 3);
    known_.emplace(rack, micros);
    ++evaluations_;
    pool_.push_back({std::move(rack), micros});
    std::sort(pool_.begin(), pool_.end(), [](const Timed& a, const Timed& b) { return a.micros > b.micros; });
    if (pool_.size() > kPool) pool_.resize(kPool);
    return micros;
  }

  // One step: a fresh rack now and then, else a change to one of the
  // slowest racks so far, kept when it is slower.
  void step() {
    if (pool_.size() < kPool || pick(0, 9) < 3) {
      evaluate(fresh());
      return;
    }
    // Hill-climb from a slow rack, the slowest the likeliest.
    const auto i = static_cast<std::size_t>(std::min(pick(0, kPool - 1), pick(0, kPool - 1)));
    Rack rack = pool_[i].rack;
    const double before = pool_[i].micros;
    for (int tries = 0; tries < 8; ++tries) {
      Rack next = mutate(rack);
      if (evaluate(next) > before) return;
    }
  }

  const std::vector<Timed>& slowest() const { return pool_; }
  std::size_t evaluations() const { return evaluations_; }

 private:
  static constexpr int kPool = 48;

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  char letter() { return static_cast<char>('a' + pick(0, 25)); }

  std::string mixed(std::size_t length, std::size_t vowels) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) {
      s += i < vowels ? kVowels[static_cast<std::size_t>(pick(0, 4))]
                      : kConsonants[static_cast<std::size_t>(pick(0, 20))];
    }
    return s;
  }

  std::string tiles(std::size_t count) {
    static const std::pair<char, int> kTiles[] = {{'a', 9}, {'b', 2}, {'c', 2}, {'d', 4}, {'e', 12}, {'f', 2}, {'g', 3},
                                                  {'h', 2}, {'i', 9}, {'j', 1}, {'k', 1}, {'l', 4},  {'m', 2}, {'n', 6},
                                                  {'o', 8}, {'p', 2}, {'q', 1}, {'r', 6}, {'s', 4},  {'t', 6}, {'u', 4},
                                                  {'v', 2}, {'w', 2}, {'x', 1}, {'y', 2}, {'z', 1}};
    std::string bag;
    for (const auto& [c, n] : kTiles) bag.append(static_cast<std::size_t>(n), c);
    std::shuffle(bag.begin(), bag.end(), rng_);
    return bag.substr(0, count);
  }

  const Engine& engine_;
  std::mt19937 rng_;
  std::vector<Timed> pool_;
  std::map<Rack, double> known_;
  std::size_t evaluations_ = 0;
};

std::size_t vowelCount(std::string_view letters) {
  return static_cast<std::size_t>(
      std::count_if(letters.begin(), letters.end(), [](char c) { return kVowels.find(c) != std::string_view::npos; }));
}

// Each rack timed again along each path: the median of 15 searches.
void report(const Engine& engine, const std::vector<Rack>& racks) {
  std::printf("%9s %9s %9s %5s %4s %6s  %s\n", "planned", "index", "by length", "len", "min", "vowels",
              "rack (median of 15 searches, microseconds)");
  for (const Rack& rack : racks) {
    const double planned = medianCost(engine, SearchPath::kPlanned, rack, 15);
    const double index = medianCost(engine, SearchPath::kSubMultisets, rack, 15);
    const double byLength = medianCost(engine, SearchPath::kLengthScan, rack, 15);
    std::printf("%9.1f %9.1f %9.1f %5zu %4d %6zu  %s\n", planned, index, byLength, rack.letters.size(), rack.min,
                vowelCount(rack.letters), rack.letters.c_str());
  }
}

std::vector<Rack> readRacks(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "rack_hunt: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<Rack> racks;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Rack rack;
    if (fields >> rack.min >> rack.letters) racks.push_back(rack);
  }
  return racks;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  auto engine = lexavane::solver::NewEngine(options.list);
  if (!engine) {
    std::fprintf(stderr, "rack_hunt: %s\n", engine.error().message().c_str());
    return 1;
  }
  // The index is built behind; a search along it waits until it is there.
  (void)engine->findMatchesBy(SearchPath::kSubMultisets, "ab", 2, 1);
  std::printf("list: %s, %zu words\n", options.list.c_str(), engine->dictionary.size());

  if (!options.replay.empty()) {
    report(*engine, readRacks(options.replay));
    return 0;
  }

  Hunter hunter(*engine, options.seed);
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < options.seconds) hunter.step();
  std::printf("%zu racks timed in %.0f s (seed %u); the slowest:\n", hunter.evaluations(), options.seconds,
              options.seed);

  std::vector<Rack> slowest;
  for (const Timed& t : hunter.slowest()) {
    if (slowest.size() == options.top) break;
    slowest.push_back(t.rack);
  }
  report(*engine, slowest);
  if (!options.out.empty()) {
    std::ofstream out(options.out);
    for (const Rack& rack : slowest) out << rack.min << ' ' << rack.letters << '\n';
  }
  return 0;
}
