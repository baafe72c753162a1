// The memory of start-up, step by step, in a process of its own: the peak
// resident set while the word list loads and what the dictionary keeps,
// then the same once the search index is built. With the server's
// allocator settings, so that the figures are the server's.
//
//   build/bench/bench/load_peak [LIST]    # LIST defaults to the 663k list
//
// Each figure in MiB and in bytes per word of the dictionary. The peak is
// VmHWM, which only grows: run one list per process.

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "solver/engine.hpp"
#include "solver/load_words.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in KiB (VmRSS, VmHWM).
long statusKib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return 0;
}

void row(const char* what, long kib, std::size_t words) {
  std::printf("%-40s %8.1f MiB %6.1f B/word\n", what, static_cast<double>(kib) / 1024,
              words > 0 ? static_cast<double>(kib) * 1024 / static_cast<double>(words) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string list = argc > 1 ? argv[1] : "/usr/share/dict/american-english-insane";
  // As src/main.cpp sets them for the server.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);

  const long before = statusKib("VmRSS");
  const auto start = Clock::now();
  auto dictionary = lexavane::solver::loadWordSet(list);
  const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!dictionary) {
    std::fprintf(stderr, "load_peak: %s\n", dictionary.error().message().c_str());
    return 1;
  }
  malloc_trim(0);
  const std::size_t words = dictionary->size();
  std::printf("%s: %zu words, loaded in %.0f ms\n", list.c_str(), words, loadMs);
  row("process before loading", before, words);
  row("peak while loading (VmHWM)", statusKib("VmHWM"), words);
  row("resident with the dictionary", statusKib("VmRSS"), words);

  const auto indexStart = Clock::now();
  const lexavane::solver::Engine engine(std::move(dictionary).value());
  const double indexMs = std::chrono::duration<double, std::milli>(Clock::now() - indexStart).count();
  malloc_trim(0);
  std::printf("index built in %.0f ms\n", indexMs);
  row("peak of loading and indexing (VmHWM)", statusKib("VmHWM"), words);
  row("resident with the index", statusKib("VmRSS"), words);
  return 0;
}
