// Lexavane's entry point: builds the dictionary, the page and the router
// once, in this order, then serves HTTP on port 8080 until killed. Any
// start-up failure ends the process before it serves.

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "solver/engine.hpp"
#include "web/app.hpp"
#include "web/assets.hpp"
#include "web/limits.hpp"
#include "web/log.hpp"
#include "web/page.hpp"
#include "web/router.hpp"
#include "web/server.hpp"

namespace {

using namespace lexavane;
using namespace lexavane::web;

constexpr const char* kCustomDictionaryPath = "words/words.txt";
constexpr const char* kTemplatePath = "web/templates/index.html";
constexpr const char* kStaticDir = "web/static";

// The cores this process may run on: the affinity mask, which taskset and
// container limits narrow, rather than every core of the machine.
unsigned availableCores() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&cpus));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

[[noreturn]] void fatal(const std::string& message) {
  logLine(message);
  std::exit(1);
}

}  // namespace

int main() {
  ErrorOr<solver::Engine> engine = solver::NewEngine(kCustomDictionaryPath);
  if (!engine) fatal("load dictionary: " + engine.error().message());

  // The template is part of the build, so failing to parse it means a broken
  // build: stop at once, loudly.
  std::optional<std::string_view> source = webAssets.open(kTemplatePath);
  ErrorOr<PageTemplate> tmpl =
      source ? PageTemplate::parse(*source) : ErrorOr<PageTemplate>(Error(std::string(kTemplatePath) + " is not built in"));
  if (!tmpl) {
    logLine("parse page template " + std::string(kTemplatePath) + ": " + tmpl.error().message());
    std::abort();
  }

  std::optional<FileSet> staticFS = webAssets.sub(kStaticDir);
  if (!staticFS) fatal("load static assets: open " + std::string(kStaticDir) + ": no such directory");

  Mux mux = newMux(*engine, *tmpl, *staticFS);

  std::string listenAddress = ":" + std::to_string(limits::kDefaultPort);
  logLine("Lexavane solver running at http://localhost" + listenAddress);

  auto server = Server::listen(limits::kDefaultPort, availableCores(),
                               [&mux](const Request& request) { return serveHttp(request, mux); });
  if (!server) fatal(server.error().message());
  ErrorOr<void> served = (*server)->serve();
  if (!served) fatal(served.error().message());
  return 0;
}
