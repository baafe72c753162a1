// Lexavane's entry point: builds the dictionary, the page and the router
// once, in this order, then serves HTTP on port 8080, or on the socket that
// systemd passes, until SIGINT or SIGTERM, which end it gracefully with
// status 0. Any start-up failure ends the process before it serves.

#include <signal.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <boost/asio/signal_set.hpp>

#include "http/limits.hpp"
#include "http/listen_fds.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "solver/engine.hpp"
#include "support/cpu_budget.hpp"
#include "support/log.hpp"
#include "web/app.hpp"
#include "web/assets.hpp"
#include "web/page.hpp"

namespace {

using namespace lexavane;
using namespace lexavane::http;
using namespace lexavane::web;

constexpr const char* kCustomDictionaryPath = "words/words.txt";
constexpr const char* kTemplatePath = "web/templates/index.html";
constexpr const char* kStaticDir = "web/static";

// Logs `message` and ends the process with status 1 at once. Other threads
// may still run (the search index is built behind the start-up), so static
// destructors and exit handlers are skipped rather than run under them; the
// log line is already written, and nothing else is buffered.
[[noreturn]] void fatal(const std::string& message) {
  logLine(message);
  std::_Exit(1);
}

// Loading and indexing a large list use tens of megabytes of short-lived
// buffers, many on helper threads. A thread's heap hands back its free top
// only past the trim threshold, which glibc raises as large blocks come and
// go, and malloc_trim leaves it alone: a fixed, low threshold returns that
// memory as the buffers are freed. Large blocks stay in the heaps (a high
// mapping threshold), where reusing them is cheap.
void tuneAllocator() {
#if defined(__GLIBC__)
  constexpr int kMapOnItsOwnFrom = 32 << 20;
  constexpr int kTrimFrom = 128 << 10;
  mallopt(M_MMAP_THRESHOLD, kMapOnItsOwnFrom);
  mallopt(M_TRIM_THRESHOLD, kTrimFrom);
#endif
}

}  // namespace

int main() {
  // A log reader that went away must not end the server: with SIGPIPE
  // ignored, a write to the closed pipe fails instead, and logLine drops
  // the line.
  ::signal(SIGPIPE, SIG_IGN);

  // A socket that systemd holds across restarts (lexavane.socket), or the
  // port bound below when none was passed. Taken first, while this is the
  // only thread: taking it unsets LISTEN_PID and LISTEN_FDS, which must not
  // race with a getenv elsewhere.
  ErrorOr<std::optional<int>> passed = takePassedListener();
  if (!passed) fatal(passed.error().message());

  tuneAllocator();
  ErrorOr<solver::Engine> engine = solver::NewEngine(kCustomDictionaryPath);
  if (!engine) fatal("load dictionary: " + engine.error().message());

  // The template is part of the build, so failing to parse it means a broken
  // build: stop at once, loudly.
  std::optional<std::string_view> source = webAssets.open(kTemplatePath);
  ErrorOr<PageTemplate> tmpl = source ? PageTemplate::parse(*source)
                                      : ErrorOr<PageTemplate>(Error(std::string(kTemplatePath) + " is not built in"));
  if (!tmpl) {
    logLine("parse page template " + std::string(kTemplatePath) + ": " + tmpl.error().message());
    std::abort();
  }

  std::optional<FileSet> staticFS = webAssets.sub(kStaticDir);
  if (!staticFS) fatal("load static assets: open " + std::string(kStaticDir) + ": no such directory");

  Mux mux = newMux(*engine, *tmpl, *staticFS);

  std::string listenAddress = ":" + std::to_string(limits::kDefaultPort);
  if (!*passed) logLine("Lexavane solver running at http://localhost" + listenAddress);

  // Every connection costs a descriptor; the soft limit is often far below
  // what the hard limit allows.
  ServerOptions options;
  // One event loop per CPU the process may keep busy: a container that sees
  // every core of its host but has a quota of two gets two loops.
  options.threads = usableCpus();
  options.maxConnections = connectionCapFor(raiseOpenFileLimit(), options.threads);
  // A loop's spin before it sleeps takes time no other thread wants, but
  // under a quota that time is the quota's, and spent on spinning it would
  // hold back the answers.
  if (cgroupCpuLimit("/")) options.idleSpin = std::chrono::microseconds{0};
  Handler handler = [&mux](const Request& request, const Target& target) { return mux.serve(request, target); };
  auto server = *passed ? Server::adopt(**passed, options, handler) : Server::listen(options, handler);
  if (!server) fatal(server.error().message());
  if (*passed) logLine("Lexavane solver running at http://localhost:" + std::to_string((*server)->port()));

  // SIGINT and SIGTERM end serving gracefully; a second one while requests
  // are finishing cuts them short.
  int stopSignal = 0;
  boost::asio::signal_set signals((*server)->executor(), SIGINT, SIGTERM);
  std::function<void(const boost::system::error_code&, int)> onSignal = [&](const boost::system::error_code& ec,
                                                                            int signal) {
    if (ec) return;
    if (stopSignal != 0) return (*server)->stop();
    stopSignal = signal;
    (*server)->shutdown();
    signals.async_wait(onSignal);
  };
  signals.async_wait(onSignal);

  ErrorOr<void> served = (*server)->serve();
  if (!served) fatal(served.error().message());
  std::size_t cut = (*server)->openConnections();
  std::string line = std::string("stopped on ") + (stopSignal == SIGINT ? "SIGINT" : "SIGTERM");
  if (cut > 0) line += "; cut off " + std::to_string(cut) + " connections still busy";
  logLine(line);
  return 0;
}
