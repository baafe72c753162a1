// The single-thread rate of searches over a list of racks: the work one of
// the server's event loops does per search request, without the network.
// bench/server_bench.sh multiplies it by the server's cores for the ideal
// that the whole server is compared with.
//
//   search_rate <word file> <racks file> [seconds [threads]]
//
// The engine is built as the executable builds it (starter list plus the
// word file), and timed once its index is built. The racks are searched in
// file order, over and over, for at least `seconds` (each at least once: 0
// makes one pass), so every rack weighs as much as in the rotating load
// that wrk sends. Prints two lines:
//
//   find_matches_per_second <rate>   FindMatches(rack, 3, 20), as the page asks
//   handler_per_second <rate>        the whole request handler: routing,
//                                    query, search and page rendering
//
// With `threads`, a third line, parallel_find_matches_per_second: the
// searches on that many threads at once over the one engine.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http/router.hpp"
#include "solver/engine.hpp"
#include "web/app.hpp"
#include "web/assets.hpp"
#include "web/page.hpp"

namespace {

using namespace lexavane;
using Clock = std::chrono::steady_clock;

// The optimizer must not drop a result that nothing reads.
template <class T>
void keep(const T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

// Calls `search(i)` for i over the racks, in passes over the whole list,
// until `seconds` have passed; returns calls per second.
template <class Search>
double ratePerSecond(std::size_t racks, double seconds, Search search) {
  std::size_t calls = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    for (std::size_t i = 0; i < racks; ++i) search(i);
    calls += racks;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return static_cast<double>(calls) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <word file> <racks file> [seconds [threads]]\n", argv[0]);
    return 2;
  }
  const double seconds = argc > 3 ? std::atof(argv[3]) : 2.0;
  const auto threads = static_cast<unsigned>(argc > 4 ? std::max(1, std::atoi(argv[4])) : 0);

  std::vector<std::string> racks;
  std::ifstream in(argv[2]);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) racks.push_back(line);
  }
  if (racks.empty()) {
    std::fprintf(stderr, "no racks in %s\n", argv[2]);
    return 1;
  }

  auto engine = solver::NewEngine(argv[1]);
  if (!engine) {
    std::fprintf(stderr, "load %s: %s\n", argv[1], engine.error().message().c_str());
    return 1;
  }
  auto tmpl = web::PageTemplate::parse(*web::webAssets.open("web/templates/index.html"));
  auto staticFS = web::webAssets.sub("web/static");
  if (!tmpl || !staticFS) {
    std::fprintf(stderr, "built-in page assets are missing\n");
    return 1;
  }
  const http::Mux mux = web::newMux(*engine, *tmpl, *staticFS);

  // Requests as wrk sends them, built before the clock starts.
  std::vector<http::Request> requests;
  for (const std::string& rack : racks) {
    http::Request& request = requests.emplace_back(http::verb::get, "/?letters=" + rack, 11);
    request.set(http::field::host, "127.0.0.1");
  }

  // The server answers from the index once it is built, so the figures
  // wait for it: a search by sub-multiset waits where the planner would
  // scan every word meanwhile.
  keep(engine->findMatchesBy(solver::SearchPath::kSubMultisets, "a", 1, 1));

  // Half a pass first, so that the dictionary is in cache for both figures.
  for (std::size_t i = 0; i < racks.size() / 2; ++i) keep(engine->FindMatches(racks[i], 3, 20));

  const double searches = ratePerSecond(racks.size(), seconds, [&](std::size_t i) {
    auto results = engine->FindMatches(racks[i], 3, 20);
    keep(results);
  });
  const double handled = ratePerSecond(racks.size(), seconds / 2, [&](std::size_t i) {
    http::Response response = http::serveHttp(requests[i], mux);
    keep(response);
  });
  std::printf("find_matches_per_second %.1f\nhandler_per_second %.1f\n", searches, handled);
  if (threads > 0) {
    // The same searches on several threads of one process over one shared
    // engine: how far the hardware itself lets them scale.
    std::vector<double> rates(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        const std::size_t shift = t * racks.size() / threads;
        rates[t] = ratePerSecond(racks.size(), seconds, [&](std::size_t i) {
          auto results = engine->FindMatches(racks[(i + shift) % racks.size()], 3, 20);
          keep(results);
        });
      });
    }
    double total = 0;
    for (std::thread& thread : pool) thread.join();
    for (double rate : rates) total += rate;
    std::printf("parallel_find_matches_per_second %.1f\n", total);
  }
  return 0;
}
