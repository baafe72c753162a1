// lexavane-wordfilter: turns a dictionary's forms into a game word list.
// lexavane-wordlist runs it behind aspell (or a SCOWL word file); the
// Unicode work lives here, where ICU is.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "wordlist/accent_folder.hpp"
#include "wordlist/filter.hpp"
#include "wordlist/options.hpp"
#include "wordlist/progress.hpp"

namespace {

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "lexavane-wordfilter: %s\n", message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lexavane::wordlist;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parseOptions(args);
  if (!options) {
    std::fputs(kUsage.data(), stderr);
    return fail(options.error().message(), 2);
  }
  if (options->help) {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  auto folder = AccentFolder::create();
  if (!folder) return fail(folder.error().message(), 1);
  if (const std::string refusal = foldingRefusal(*options, *folder); !refusal.empty()) return fail(refusal, 2);
  if (options->check) return 0;

  Progress progress(isatty(STDERR_FILENO) == 1, stderr);
  auto counts = filterWords(stdin, stdout, options->filter, *folder, progress);
  if (!counts) return fail(counts.error().message(), 1);
  std::fputs(describeCounts(*counts, *options).c_str(), stderr);
  return 0;
}
