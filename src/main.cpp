#include <cstdio>

#include "solver/engine.hpp"

int main() {
  auto engine = lexavane::solver::NewEngine("words/words.txt");
  if (!engine) {
    std::fprintf(stderr, "load dictionary: %s\n", engine.error().message().c_str());
    return 1;
  }
  std::fprintf(stderr, "dictionary holds %zu words\n", engine->dictionary.size());
  return 0;
}
