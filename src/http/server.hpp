#pragma once

// The HTTP/1.1 server: a listener that accepts connections and one session
// per connection that reads requests, hands each to the handler and writes
// the answers back in order. Sessions only move bytes; everything a request
// means is up to the handler.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/resource.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/http.hpp"
#include "http/limits.hpp"
#include "http/session.hpp"
#include "http/worker_pool.hpp"
#include "support/error.hpp"

namespace lexavane::http {

// How a server listens and what it allows; the defaults are the program's.
struct ServerOptions {
  std::uint16_t port = limits::kDefaultPort;  // 0: a free one
  unsigned threads = 1;
  // Threads for the requests that handlers hand off (handOffToWorker() in
  // http/http.hpp); 0: handlers always answer on their loop; none:
  // workersFor(threads).
  std::optional<unsigned> workers;
  // Connections served at once; at the cap, accepting pauses until one ends.
  std::size_t maxConnections = limits::kMaxConnections;
  // How long a loop that ran out of work keeps looking for more, giving its
  // core to any other thread that wants it, before it sleeps; 0: it sleeps
  // at once. A sleeping loop is woken by the sender of its next request,
  // which costs that sender an interrupt between cores. A loop spins only
  // while its last wait was no longer than this, so a quiet server never
  // does. The spin is CPU time: under a CPU quota it is the quota's.
  std::chrono::microseconds idleSpin = limits::kIdleSpin;
  // How long shutdown() lets requests in flight finish.
  std::chrono::milliseconds shutdownGrace = limits::kShutdownGrace;
  // How long accepting pauses after the process ran short of descriptors
  // or memory.
  std::chrono::milliseconds acceptRetryDelay = limits::kAcceptRetryDelay;
  SessionLimits session;
  // The clock the sessions' time-outs count in; none: the steady clock.
  std::shared_ptr<const SessionClock> clock;
};

// A listening server. Created by listen(), run by serve().
//
//   ServerOptions options;
//   options.threads = usableCpus();  // support/cpu_budget.hpp: the CPUs it may keep busy
//   auto server = Server::listen(options, handler);
//   if (!server) return fail(server.error());
//   auto served = (*server)->serve();
//
// Each of the threads runs its own event loop; a new connection is handed to
// the loops in turn and stays on its loop. Loops share nothing, so threads
// never contend for a scheduler lock, and a loop's sessions never run at the
// same time, so they need no strand. Requests that a handler hands off run on
// the worker threads, one queue for all loops, and their answers go back to
// the loop of their connection.
class Server {
 public:
  // Listens on the port on every interface: one dual-stack IPv6 socket where
  // the system has IPv6, IPv4 otherwise. Errors read like
  // "listen tcp :8080: bind: address already in use".
  static ErrorOr<std::unique_ptr<Server>> listen(const ServerOptions& options, Handler handler);

  // Serves on `fd`, an IPv4 or IPv6 socket that already listens (one that
  // systemd passed, see http/listen_fds.hpp); the server owns it once this
  // succeeds. options.port is not used.
  static ErrorOr<std::unique_ptr<Server>> adopt(int fd, const ServerOptions& options, Handler handler);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // The port actually bound.
  std::uint16_t port() const { return port_; }

  // Serves connections on the server's threads, the calling one among them,
  // until stop(), until shutdown() has finished, or until accepting fails for
  // good; returns that failure.
  ErrorOr<void> serve();

  // Makes serve() return soon, cutting every connection. Safe from any
  // thread, and before serve().
  void stop();

  // Stops accepting, lets requests in flight finish with "Connection:
  // close", closes idle connections, and makes serve() return once every
  // connection has ended or the shutdown grace has passed. Safe from any
  // thread, and before serve().
  void shutdown();

  // Connections open now; after serve() returned from a shutdown, the ones
  // that were cut off when the grace ran out.
  std::size_t openConnections() const { return open_.load(); }

  // The executor of the loop that accepts, for the program's own timers and
  // signal handling.
  boost::asio::any_io_executor executor() { return loops_[0]->context.get_executor(); }

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  struct Loop {
    // Declared first so that it outlives the context, whose destruction
    // destroys the sessions still pending.
    SessionSet sessions;
    boost::asio::io_context context{1};
    // Enforces the time-outs of the loop's sessions.
    boost::asio::steady_timer deadlines{context};
  };

  Server(const ServerOptions& options, Handler handler);
  void doAccept();
  void onAccept(std::size_t loop, boost::system::error_code ec, ConnectionSocket socket);
  void releaseConnection();
  void beginShutdown();

  // Sessions reach these until the loops are destroyed, so they come first.
  std::atomic<std::size_t> open_{0};
  std::atomic<bool> acceptPaused_{false};
  std::atomic<bool> draining_{false};
  std::atomic<bool> destroying_{false};
  ServerOptions options_;
  Handler handler_;

  // loops_[0] also runs the acceptor and the timers.
  std::vector<std::unique_ptr<Loop>> loops_;
  // After the loops, so that it is stopped first: its jobs post to them.
  WorkerPool workers_;
  unsigned workerCount_ = 0;
  std::vector<WorkGuard> keepRunning_;
  std::size_t nextLoop_ = 0;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retryTimer_;
  boost::asio::steady_timer graceTimer_;
  bool acceptFailing_ = false;
  std::uint16_t port_ = 0;
  std::optional<Error> failure_;
};

// How raiseOpenFileLimit() reads and sets the descriptor limit: the system's
// getrlimit and setrlimit for RLIMIT_NOFILE, or a test's stand-ins. Each
// returns 0 on success, as the system calls do.
struct OpenFileLimitCalls {
  std::function<int(rlimit&)> get = [](rlimit& limit) { return ::getrlimit(RLIMIT_NOFILE, &limit); };
  std::function<int(const rlimit&)> set = [](const rlimit& limit) { return ::setrlimit(RLIMIT_NOFILE, &limit); };
};

// Raises this process's soft limit on open descriptors to its hard limit
// (to 2^20 when the hard limit is unlimited), so that many connections fit,
// and leaves the hard limit as it was; returns the soft limit now in force.
// When the limit cannot be read, returns the usual default of 1024.
std::size_t raiseOpenFileLimit(const OpenFileLimitCalls& calls = {});

// The worker threads a server with `threads` event loops runs unless told:
// half as many, and none beside a single loop. However many costly requests
// arrive, they keep at most that many cores busy, and the loops have the
// rest for everyone else's; the costly ones wait their turn in one queue.
unsigned workersFor(unsigned threads);

// The connection cap for a process allowed `descriptors` open descriptors
// and running `threads` event loops: limits::kMaxConnections, lowered so that
// connections alone never exhaust the descriptors.
std::size_t connectionCapFor(std::size_t descriptors, unsigned threads);

}  // namespace lexavane::http
