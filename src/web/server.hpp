#pragma once

// The HTTP/1.1 server: a listener that accepts connections and one session
// per connection that reads requests, hands each to the handler and writes
// the answers back in order. Sessions only move bytes; everything a request
// means is up to the handler.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/error.hpp"
#include "web/http.hpp"

namespace lexavane::web {

// A listening server. Created by listen(), run by serve().
//
//   auto server = Server::listen(8080, std::thread::hardware_concurrency(), handler);
//   if (!server) return fail(server.error());
//   auto served = (*server)->serve();
//
// Each of the `threads` threads runs its own event loop; a new connection is
// handed to the loops in turn and stays on its loop, on its own strand.
// Loops share nothing, so threads never contend for a scheduler lock.
class Server {
 public:
  // Listens on `port` (0: a free one) on every interface: one dual-stack IPv6
  // socket where the system has IPv6, IPv4 otherwise. Errors read like
  // "listen tcp :8080: bind: address already in use".
  static ErrorOr<std::unique_ptr<Server>> listen(std::uint16_t port, unsigned threads, Handler handler);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // The port actually bound.
  std::uint16_t port() const { return port_; }

  // Serves connections on the server's threads, the calling one among them,
  // until stop() or until accepting fails for good; returns that failure.
  ErrorOr<void> serve();

  // Makes serve() return soon. Safe from any thread, and before serve().
  void stop();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  Server(unsigned threads, Handler handler);
  void doAccept();
  void onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);

  // loops_[0] also runs the acceptor.
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<WorkGuard> keepRunning_;
  std::size_t nextLoop_ = 0;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retryTimer_;
  Handler handler_;
  std::uint16_t port_ = 0;
  std::optional<Error> failure_;
};

}  // namespace lexavane::web
