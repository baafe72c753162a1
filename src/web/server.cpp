#include "web/server.hpp"

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "web/limits.hpp"
#include "web/log.hpp"
#include "web/session.hpp"

namespace lexavane::web {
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

}  // namespace

namespace {

std::vector<std::unique_ptr<net::io_context>> makeLoops(unsigned threads) {
  std::vector<std::unique_ptr<net::io_context>> loops;
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    // The hint tells Asio that one thread runs this loop; others only post.
    loops.push_back(std::make_unique<net::io_context>(1));
  }
  return loops;
}

}  // namespace

Server::Server(unsigned threads, Handler handler)
    : loops_(makeLoops(threads)), acceptor_(*loops_[0]), retryTimer_(*loops_[0]), handler_(std::move(handler)) {
  for (auto& loop : loops_) keepRunning_.push_back(net::make_work_guard(*loop));
}

Server::~Server() {
  // Sessions die with their loops; the acceptor and timer go first.
  acceptor_.close();
  retryTimer_.cancel();
}

ErrorOr<std::unique_ptr<Server>> Server::listen(std::uint16_t port, unsigned threads, Handler handler) {
  std::unique_ptr<Server> server(new Server(threads, std::move(handler)));
  std::string context = "listen tcp :" + std::to_string(port);
  std::optional<OpenFailure> failure = openAcceptor(server->acceptor_, tcp::v6(), port);
  if (failure && lacksIpv6(*failure)) failure = openAcceptor(server->acceptor_, tcp::v4(), port);
  if (failure) return socketError(context, failure->operation, failure->ec);
  error_code ec;
  tcp::endpoint local = server->acceptor_.local_endpoint(ec);
  if (ec) return socketError(context, "getsockname", ec);
  server->port_ = local.port();
  return server;
}

ErrorOr<void> Server::serve() {
  net::post(*loops_[0], [this] { doAccept(); });
  std::vector<std::thread> pool;
  for (std::size_t i = 1; i < loops_.size(); ++i) pool.emplace_back([loop = loops_[i].get()] { loop->run(); });
  loops_[0]->run();
  for (std::thread& thread : pool) thread.join();
  if (failure_) return *failure_;
  return {};
}

void Server::stop() {
  for (auto& loop : loops_) loop->stop();
}

void Server::doAccept() {
  // Each connection gets its own strand on the next loop, so its handlers
  // never run concurrently while different connections run in parallel.
  net::io_context& loop = *loops_[nextLoop_];
  nextLoop_ = (nextLoop_ + 1) % loops_.size();
  acceptor_.async_accept(net::make_strand(loop),
                         [this](error_code ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void Server::onAccept(error_code ec, tcp::socket socket) {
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
    logLine("accept: " + lowerFirst(ec.message()) + "; retrying in " +
            std::to_string(limits::kAcceptRetryDelay.count()) + "ms");
    retryTimer_.expires_after(limits::kAcceptRetryDelay);
    retryTimer_.async_wait([this](error_code waited) {
      if (!waited) doAccept();
    });
    return;
  }
  // Answers are written whole; waiting to coalesce them only adds latency.
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  startSession(std::move(socket), handler_);
  doAccept();
}

}  // namespace lexavane::web
