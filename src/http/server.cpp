#include "http/server.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "http/limits.hpp"
#include "http/session.hpp"
#include "support/log.hpp"

namespace lexavane::http {
namespace {

namespace net = boost::asio;
using boost::system::error_code;
using net::ip::tcp;

// "address already in use" rather than "Address already in use": the
// message ends a lower-case chain of contexts.
std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error socketError(const std::string& context, const char* operation, const error_code& ec) {
  return Error(context + ": " + operation + ": " + lowerFirst(ec.message()), static_cast<std::error_code>(ec));
}

struct OpenFailure {
  const char* operation = nullptr;
  error_code ec;
};

// Opens, binds and listens on the wildcard address of `protocol`.
std::optional<OpenFailure> openAcceptor(tcp::acceptor& acceptor, tcp protocol, std::uint16_t port) {
  error_code ec;
  error_code ignored;
  acceptor.close(ignored);
  if (acceptor.open(protocol, ec); ec) return OpenFailure{"socket", ec};
  if (protocol == tcp::v6()) {
    // One socket for both families; IPv4 peers appear as mapped addresses.
    if (acceptor.set_option(net::ip::v6_only(false), ec); ec) return OpenFailure{"setsockopt", ec};
  }
  // Restarting must not wait for old connections in TIME_WAIT.
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return OpenFailure{"setsockopt", ec};
  tcp::endpoint endpoint{protocol == tcp::v6() ? net::ip::address(net::ip::address_v6::any())
                                               : net::ip::address(net::ip::address_v4::any()),
                         port};
  if (acceptor.bind(endpoint, ec); ec) return OpenFailure{"bind", ec};
  if (acceptor.listen(net::socket_base::max_listen_connections, ec); ec) return OpenFailure{"listen", ec};
  return std::nullopt;
}

// Failures that say this host has no usable IPv6, so IPv4 should be tried.
bool lacksIpv6(const OpenFailure& failure) {
  return failure.ec == net::error::address_family_not_supported || failure.ec.value() == EADDRNOTAVAIL ||
         (failure.ec == net::error::invalid_argument && std::string_view(failure.operation) == "setsockopt") ||
         failure.ec == net::error::operation_not_supported;
}

// Accept failures that pass: the peer gave up, or the process is short of
// descriptors or memory for a moment.
bool isTransient(const error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::interrupted || ec == net::error::try_again || ec == net::error::would_block ||
         ec.value() == ENFILE || ec.value() == EPROTO;
}

// Runs `context` until it stops. A loop that runs out of work polls for
// more, yielding its core between polls, for up to `spin` before it
// sleeps, but only while its last wait was no longer than that: then the
// next request most likely lands within the spin, and its sender finds
// the loop awake instead of having to wake it.
void runLoop(net::io_context& context, std::chrono::microseconds spin) {
  if (spin.count() <= 0) {
    context.run();
    return;
  }
  using Clock = std::chrono::steady_clock;
  bool spinning = true;
  while (!context.stopped()) {
    if (context.poll() != 0) continue;
    if (spinning) {
      const Clock::time_point until = Clock::now() + spin;
      bool found = false;
      while (!found && !context.stopped() && Clock::now() < until) {
        std::this_thread::yield();
        found = context.poll() != 0;
      }
      if (found) continue;
    }
    // Sleeps until the next completion and runs it; how long that took
    // says whether spinning would have found it.
    const Clock::time_point idle = Clock::now();
    context.run_one();
    spinning = Clock::now() - idle <= spin;
  }
}

}  // namespace

Server::Server(const ServerOptions& options, Handler handler)
    : options_(options),
      handler_(std::move(handler)),
      loops_([threads = std::max(1u, options.threads)] {
        std::vector<std::unique_ptr<Loop>> loops;
        for (unsigned i = 0; i < threads; ++i) loops.push_back(std::make_unique<Loop>());
        return loops;
      }()),
      workerCount_(options.workers.value_or(workersFor(std::max(1u, options.threads)))),
      acceptor_(loops_[0]->context),
      retryTimer_(loops_[0]->context),
      graceTimer_(loops_[0]->context) {
  for (auto& loop : loops_) {
    loop->sessions.useTimer(loop->deadlines, deadlineCheckInterval(options_.session));
    loop->sessions.useClock(options_.clock.get());
    keepRunning_.push_back(net::make_work_guard(loop->context));
  }
}

Server::~Server() {
  // Sessions destroyed with their loops must not wake the acceptor.
  destroying_ = true;
  error_code ignored;
  acceptor_.close(ignored);
  retryTimer_.cancel();
  graceTimer_.cancel();
}

ErrorOr<std::unique_ptr<Server>> Server::listen(const ServerOptions& options, Handler handler) {
  std::unique_ptr<Server> server(new Server(options, std::move(handler)));
  std::string context = "listen tcp :" + std::to_string(options.port);
  std::optional<OpenFailure> failure = openAcceptor(server->acceptor_, tcp::v6(), options.port);
  if (failure && lacksIpv6(*failure)) failure = openAcceptor(server->acceptor_, tcp::v4(), options.port);
  if (failure) return socketError(context, failure->operation, failure->ec);
  error_code ec;
  tcp::endpoint local = server->acceptor_.local_endpoint(ec);
  if (ec) return socketError(context, "getsockname", ec);
  server->port_ = local.port();
  return server;
}

ErrorOr<std::unique_ptr<Server>> Server::adopt(int fd, const ServerOptions& options, Handler handler) {
  std::unique_ptr<Server> server(new Server(options, std::move(handler)));
  std::string context = "listen on descriptor " + std::to_string(fd);
  int family = 0;
  socklen_t length = sizeof family;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &length) != 0) {
    return socketError(context, "getsockopt", error_code(errno, boost::system::system_category()));
  }
  error_code ec;
  if (server->acceptor_.assign(family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec); ec) {
    return socketError(context, "assign", ec);
  }
  tcp::endpoint local = server->acceptor_.local_endpoint(ec);
  if (ec) return socketError(context, "getsockname", ec);
  server->port_ = local.port();
  return server;
}

ErrorOr<void> Server::serve() {
  net::post(loops_[0]->context, [this] { doAccept(); });
  workers_.start(workerCount_);
  std::vector<std::thread> pool;
  for (std::size_t i = 1; i < loops_.size(); ++i) {
    pool.emplace_back([loop = loops_[i].get(), spin = options_.idleSpin] { runLoop(loop->context, spin); });
  }
  runLoop(loops_[0]->context, options_.idleSpin);
  for (std::thread& thread : pool) thread.join();
  // Requests still queued for a worker are cut like every connection left.
  workers_.stop();
  if (failure_) return *failure_;
  return {};
}

void Server::stop() {
  for (auto& loop : loops_) loop->context.stop();
}

void Server::shutdown() {
  net::post(loops_[0]->context, [this] { beginShutdown(); });
}

void Server::beginShutdown() {
  if (draining_.exchange(true)) return;
  error_code ignored;
  acceptor_.close(ignored);
  retryTimer_.cancel();
  for (auto& loop : loops_) {
    loop->sessions.announceFinish();
    net::post(loop->context, [sessions = &loop->sessions] { sessions->finishAll(); });
  }
  // The last session to end stops the loops; this covers there being none.
  if (open_.load() == 0) return stop();
  graceTimer_.expires_after(options_.shutdownGrace);
  graceTimer_.async_wait([this](error_code ec) {
    if (!ec) stop();
  });
}

void Server::releaseConnection() {
  std::size_t left = open_.fetch_sub(1) - 1;
  if (destroying_) return;
  if (draining_) {
    if (left == 0) stop();
    return;
  }
  if (left < options_.maxConnections && acceptPaused_.exchange(false)) {
    net::post(loops_[0]->context, [this] { doAccept(); });
  }
}

void Server::doAccept() {
  if (draining_ || !acceptor_.is_open()) return;
  if (open_.load() >= options_.maxConnections) {
    // Leave further connections in the kernel's listen queue; the next
    // session to end resumes accepting. One may have ended meanwhile.
    acceptPaused_ = true;
    if (open_.load() >= options_.maxConnections || !acceptPaused_.exchange(false)) return;
  }
  // Connections go to the loops in turn and stay there; as each loop runs on
  // one thread, a connection's handlers never run concurrently while
  // different loops' connections run in parallel.
  std::size_t index = nextLoop_;
  nextLoop_ = (nextLoop_ + 1) % loops_.size();
  acceptor_.async_accept(loops_[index]->context, [this, index](error_code ec, ConnectionSocket socket) {
    onAccept(index, ec, std::move(socket));
  });
}

void Server::onAccept(std::size_t loop, error_code ec, ConnectionSocket socket) {
  if (ec == net::error::operation_aborted) return;
  if (ec) {
    if (!isTransient(ec)) {
      failure_ = socketError("accept tcp :" + std::to_string(port_), "accept", ec);
      stop();
      return;
    }
    if (ec == net::error::connection_aborted || ec == net::error::connection_reset || ec == net::error::interrupted) {
      return doAccept();
    }
    // The connection stays queued in the kernel; retrying at once would
    // fail the same way in a busy loop. One line per episode, not per retry.
    if (!acceptFailing_) {
      logLine("accept: " + lowerFirst(ec.message()) + "; retrying every " +
              std::to_string(options_.acceptRetryDelay.count()) + "ms");
      acceptFailing_ = true;
    }
    retryTimer_.expires_after(options_.acceptRetryDelay);
    retryTimer_.async_wait([this](error_code waited) {
      if (!waited) doAccept();
    });
    return;
  }
  acceptFailing_ = false;
  // Answers are written whole; waiting to coalesce them only adds latency.
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  open_.fetch_add(1);
  startSession(std::move(socket), handler_, options_.session, loops_[loop]->sessions,
               workerCount_ > 0 ? &workers_ : nullptr, [this] { releaseConnection(); });
  doAccept();
}

std::size_t raiseOpenFileLimit(const OpenFileLimitCalls& calls) {
  // An unlimited limit still has the kernel's per-process ceiling
  // (fs.nr_open), 2^20 unless raised.
  constexpr rlim_t kUnlimitedCeiling = rlim_t{1} << 20;
  constexpr std::size_t kUsualSoftLimit = 1024;
  rlimit limit{};
  if (calls.get(limit) != 0) return kUsualSoftLimit;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kUnlimitedCeiling : limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    // Only the soft limit moves: lowering the hard one could never be undone
    // by this process or the children it might start.
    const rlimit raised{wanted, limit.rlim_max};
    if (calls.set(raised) == 0) limit.rlim_cur = wanted;
  }
  return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(kUnlimitedCeiling)
                                         : static_cast<std::size_t>(limit.rlim_cur);
}

unsigned workersFor(unsigned threads) { return threads / 2; }

std::size_t connectionCapFor(std::size_t descriptors, unsigned threads) {
  std::size_t spare = limits::kSpareDescriptors + limits::kSpareDescriptorsPerLoop * std::max(1u, threads);
  std::size_t room = descriptors > spare ? descriptors - spare : 1;
  return std::min(limits::kMaxConnections, room);
}

}  // namespace lexavane::http
